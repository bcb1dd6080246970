// Any file a playlist names, played through the DirectShow layer: rendered (prerolled), run into
// a sink that plays as fast as it can, waited for a bounded time, sought, stopped.

#include "FuzzInput.h"

#include "Platform/Com.h"
#include "Platform/DShow.h"
#include "Platform/Paths.h"

#include <string>

namespace {

template <class T> T* Query(IGraphBuilder* graph, REFIID iid) {
  void* out = nullptr;
  return SUCCEEDED(graph->QueryInterface(iid, &out)) ? static_cast<T*>(out) : nullptr;
}

std::wstring Wide(const std::string& utf8) { return std::wstring(utf8.begin(), utf8.end()); }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Unsynchronised, so a whole track plays in the bound; never a sound device.
  platform::SetDirectShowAudioSink("fakesink sync=false");
  // The framework starts (and scans its plugins) here, not in the first input's time.
  const std::filesystem::path file = fuzz::Root() / "warm-up";
  fuzz::WriteFile(file, "warm-up");
  const std::wstring name = Wide(platform::WindowsPath(file));
  IGraphBuilder* graph = nullptr;
  if (SUCCEEDED(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                 reinterpret_cast<void**>(&graph)))) {
    graph->RenderFile(name.c_str(), nullptr);
    graph->Release();
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::filesystem::path file = fuzz::Root() / "track";
  static const std::wstring name = Wide(platform::WindowsPath(file));
  fuzz::WriteFile(file, fuzz::AsText(data, size));

  IGraphBuilder* graph = nullptr;
  if (FAILED(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                              reinterpret_cast<void**>(&graph))))
    return 0;
  if (SUCCEEDED(graph->RenderFile(name.c_str(), nullptr))) {
    IMediaControl* control = Query<IMediaControl>(graph, IID_IMediaControl);
    IMediaEvent* events = Query<IMediaEvent>(graph, IID_IMediaEvent);
    IMediaPosition* position = Query<IMediaPosition>(graph, IID_IMediaPosition);
    REFTIME length = 0, at = 0;
    position->get_Duration(&length);
    control->Run();
    LONG code = 0;
    events->WaitForCompletion(500, &code);
    position->get_CurrentPosition(&at);
    position->put_CurrentPosition(length / 2);
    events->WaitForCompletion(200, &code);
    control->Stop();
    position->Release();
    events->Release();
    control->Release();
  }
  graph->Release();
  return 0;
}
