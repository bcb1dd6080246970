// A library loaded at run time whose thread-local block is small and in the general-dynamic model:
// each thread's copy is a malloc'd chunk, made when the thread first asks for it.

__thread long g_block[4];

extern "C" long* DynamicTlsBlock() { return g_block; }
