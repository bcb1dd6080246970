// The buffer pools on the recording device: sharing, growth in steps, partial rewrites,
// compaction, device loss and the memory counters.

#include <cstring>

#include "D3DApplication/BufferManager.h"
#include "FaultDevice.h"
#include "RecordingDevice.h"

namespace {

// Exercises the index and vertex pools, which place the buffers of many clients in shared device
// buffers, one for each record. A client fills the memory its Lock gives it, and an Update of one
// member uploads what its whole record needs. The tests read the device buffers back to see which
// bytes moved, and compare capacities and the cache's counters with worked sizes. Teardown
// destroys the pools before it checks that the counters are zero and before the base fixture goes.
struct BufferPools : RecordingDevice {
  void TearDown() override {
    // A test may have used only one pool, or destroyed it already, so DestroyInstance must accept
    // a pool that isn't there.
    CIndexBufferManager::DestroyInstance();
    CVertexBufferManager::DestroyInstance();
    // Every byte a pool counted is taken off again when it goes.
    EXPECT_EQ(cache->m_nMemoryIndexBuffers, 0u);
    EXPECT_EQ(cache->m_nMemoryVertexBuffers, 0u);
    EXPECT_EQ(cache->m_nMemoryTotal, 0u);
    RecordingDevice::TearDown();
  }
  template <class T>
  static void Fill(T& buffer, uint8_t value) {
    std::memset(buffer->Lock(true), value, buffer->GetSize());
  }
  // The device copy of bytes [offset, offset + n) of a buffer.
  template <class TBuffer>
  static std::vector<uint8_t> DeviceBytes(TBuffer* pBuffer, uint32_t offset, uint32_t n) {
    void* p = nullptr;
    // This is an EXPECT because the ASSERT macros return without a value, which a function
    // returning a vector can't do.
    EXPECT_EQ(pBuffer->Lock(offset, n, &p, D3DLOCK_READONLY), D3D_OK);
    std::vector<uint8_t> bytes(static_cast<uint8_t*>(p), static_cast<uint8_t*>(p) + n);
    pBuffer->Unlock();
    return bytes;
  }
};

TEST_F(BufferPools, IndexClientsShareOneBufferGrownInSteps) {
  auto* pool = CIndexBufferManager::Instance();
  auto a = pool->CreateBuffer(1000, D3DFMT_INDEX16, D3DUSAGE_WRITEONLY, D3DPOOL_MANAGED, false, "a");
  auto b = pool->CreateBuffer(1000, D3DFMT_INDEX16, D3DUSAGE_WRITEONLY, D3DPOOL_DEFAULT, false, "b");
  ASSERT_EQ(pool->GetRecords().size(), 1u) << "the index pool puts every buffer in the default pool";
  Fill(a, 1);
  Fill(b, 2);
  // Only b is updated, yet a must come out uploaded as well, since the two share a record.
  b->Update();
  EXPECT_TRUE(a->IsUploaded());
  ASSERT_NE(a->GetDeviceBuffer(), nullptr);
  EXPECT_EQ(a->GetDeviceBuffer(), b->GetDeviceBuffer());
  EXPECT_EQ(a->GetOffset(), 0u);
  EXPECT_EQ(b->GetOffset(), 1000u);
  // Capacity is the next multiple of 80000 above the bytes needed; 2000 bytes take one step.
  EXPECT_EQ(pool->GetRecords()[0]->m_nCapacity, 80000u);
  EXPECT_EQ(cache->m_nMemoryIndexBuffers, 80000u);
  EXPECT_EQ(cache->m_nMemoryTotal, 80000u);
  EXPECT_EQ(DeviceBytes(b->GetDeviceBuffer(), 1000, 1000), std::vector<uint8_t>(1000, 2));

  // A record whose element count would pass 1000000 is not joined.
  auto big1 = pool->CreateBuffer(1200000, D3DFMT_INDEX16, D3DUSAGE_WRITEONLY, D3DPOOL_DEFAULT, false, "big1");
  EXPECT_EQ(pool->GetRecords().size(), 1u);
  auto big2 = pool->CreateBuffer(1200000, D3DFMT_INDEX16, D3DUSAGE_WRITEONLY, D3DPOOL_DEFAULT, false, "big2");
  EXPECT_EQ(pool->GetRecords().size(), 2u);
  // 32-bit indices never join 16-bit ones.
  auto wide = pool->CreateBuffer(400, D3DFMT_INDEX32, D3DUSAGE_WRITEONLY, D3DPOOL_DEFAULT, false, "wide");
  EXPECT_EQ(pool->GetRecords().size(), 3u);
  EXPECT_EQ(wide->GetElementCount(), 100u);

  // The first record outgrew its buffer: a bigger one replaces it and every member moves in.
  Fill(big1, 3);
  big1->Update();
  // 1202000 / 80000 is 15 in whole numbers, so the capacity is 16 steps, or 1280000 bytes.
  const uint32_t grown = (1202000 / 80000 + 1) * 80000;
  EXPECT_EQ(pool->GetRecords()[0]->m_nCapacity, grown);
  // The counter equals the new buffer alone: the old 80000 bytes have been taken off, and big2 and
  // wide have no device buffer yet.
  EXPECT_EQ(cache->m_nMemoryIndexBuffers, grown);
  EXPECT_EQ(a->GetDeviceBuffer(), big1->GetDeviceBuffer());
  EXPECT_EQ(big1->GetOffset(), 2000u);
  EXPECT_EQ(DeviceBytes(a->GetDeviceBuffer(), 0, 1000), std::vector<uint8_t>(1000, 1));
}

TEST_F(BufferPools, VertexCapacityLeavesAStepOfRoomAndSeparateBuffersStandAlone) {
  auto* pool = CVertexBufferManager::Instance();
  auto a = pool->CreateBuffer(12 * 5000, D3DFVF_XYZ, D3DUSAGE_WRITEONLY, D3DPOOL_DEFAULT, false, "a");
  EXPECT_EQ(a->GetElementSize(), 12u);
  a->Lock(true);
  a->Update();
  // The vertex step is 5000 elements, here 60000 bytes. Data that exactly fills one step still
  // gets a second, because 60000 / 60000 + 1 is 2.
  EXPECT_EQ(pool->GetRecords()[0]->m_nCapacity, 2u * 12 * 5000);
  EXPECT_EQ(cache->m_nMemoryVertexBuffers, 2u * 12 * 5000);

  auto s = pool->CreateBuffer(120, D3DFVF_XYZ, D3DUSAGE_WRITEONLY, D3DPOOL_DEFAULT, true, "separate");
  EXPECT_EQ(pool->GetRecords().size(), 2u);
  // A later buffer that is not separate joins the first matching record in creation order.
  auto c = pool->CreateBuffer(120, D3DFVF_XYZ, D3DUSAGE_WRITEONLY, D3DPOOL_DEFAULT, false, "c");
  EXPECT_EQ(pool->GetRecords()[0]->m_members.size(), 2u);
  // A different vertex format can't share a record, so this opens the third.
  auto other = pool->CreateBuffer(120, D3DFVF_XYZ | D3DFVF_DIFFUSE, D3DUSAGE_WRITEONLY, D3DPOOL_DEFAULT, false, "d");
  EXPECT_EQ(pool->GetRecords().size(), 3u);
}

TEST_F(BufferPools, AChangeRewritesFromTheChangedMemberOn) {
  auto* pool = CVertexBufferManager::Instance();
  auto a = pool->CreateBuffer(120, D3DFVF_XYZ, D3DUSAGE_WRITEONLY, D3DPOOL_DEFAULT, false, "a");
  auto b = pool->CreateBuffer(120, D3DFVF_XYZ, D3DUSAGE_WRITEONLY, D3DPOOL_DEFAULT, false, "b");
  auto c = pool->CreateBuffer(120, D3DFVF_XYZ, D3DUSAGE_WRITEONLY, D3DPOOL_DEFAULT, false, "c");
  Fill(a, 1), Fill(b, 2), Fill(c, 3);
  c->Update();
  IDirect3DVertexBuffer9* vb = a->GetDeviceBuffer();
  ASSERT_NE(vb, nullptr);
  // Marks on the device copy show which members the next update writes.
  void* p;
  // This writes to the device buffer directly, so the pool doesn't know that its contents have
  // changed.
  vb->Lock(0, 360, &p, 0);
  std::memset(p, 0xEE, 360);
  vb->Unlock();
  Fill(b, 4);
  // b starts at byte 120, so writing begins there and runs on through c, which is why c's marks
  // vanish although c itself did not change.
  b->Update();
  EXPECT_EQ(DeviceBytes(vb, 0, 120), std::vector<uint8_t>(120, 0xEE)) << "the first member was rewritten";
  EXPECT_EQ(DeviceBytes(vb, 120, 120), std::vector<uint8_t>(120, 4));
  EXPECT_EQ(DeviceBytes(vb, 240, 120), std::vector<uint8_t>(120, 3));

  // After the first owner lets go, the rest move to the front.
  a.reset();
  Fill(c, 5);
  // b moves from 120 to 0 and c from 240 to 120. b must be written again although only c was
  // filled, because its place has changed.
  c->Update();
  EXPECT_EQ(b->GetOffset(), 0u);
  EXPECT_EQ(c->GetOffset(), 120u);
  EXPECT_EQ(pool->GetRecords()[0]->m_nByteTotal, 240u);
  EXPECT_EQ(pool->GetRecords()[0]->m_members.size(), 2u);
  EXPECT_EQ(DeviceBytes(vb, 0, 240)[0], 4);
  EXPECT_EQ(DeviceBytes(vb, 120, 120), std::vector<uint8_t>(120, 5));
}

TEST_F(BufferPools, DeviceLossReleasesEverythingAndTheNextUpdateRebuilds) {
  auto* vertices = CVertexBufferManager::Instance();
  auto* indices = CIndexBufferManager::Instance();
  auto v = vertices->CreateBuffer(240, D3DFVF_XYZ, D3DUSAGE_WRITEONLY, D3DPOOL_DEFAULT, false, "v");
  auto w = vertices->CreateBuffer(240, D3DFVF_XYZ, D3DUSAGE_WRITEONLY, D3DPOOL_DEFAULT, false, "w");
  auto i = indices->CreateBuffer(12, D3DFMT_INDEX16, D3DUSAGE_WRITEONLY, D3DPOOL_DEFAULT, false, "i");
  Fill(v, 7), Fill(w, 8), Fill(i, 9);
  v->Update();
  i->Update();
  // The two vertex buffers fit one step of 60000 bytes and the 12 index bytes take one of 80000.
  EXPECT_EQ(cache->m_nMemoryTotal, 60000u + 80000u);

  // The reset only succeeds when the pools let go of their default-pool buffers.
  ASSERT_TRUE(cache->ResetDevice(&params));
  EXPECT_EQ(cache->m_nMemoryTotal, 0u);
  EXPECT_EQ(v->GetDeviceBuffer(), nullptr);
  EXPECT_FALSE(w->IsUploaded());

  // Nothing is filled again after the reset, so the bytes of v and w must come from memory that
  // outlives the device buffer. Updating w alone restores both.
  w->Update();
  EXPECT_EQ(cache->m_nMemoryVertexBuffers, 60000u);
  EXPECT_EQ(DeviceBytes(w->GetDeviceBuffer(), 0, 240), std::vector<uint8_t>(240, 7));
  EXPECT_EQ(DeviceBytes(w->GetDeviceBuffer(), 240, 240), std::vector<uint8_t>(240, 8));
  i->Update();
  EXPECT_EQ(cache->m_nMemoryTotal, 60000u + 80000u);
}

TEST_F(BufferPools, AFailedGrowthLeavesNoMemberOnTheReleasedBuffer) {
  device->AddRef();
  auto* refusing = new FaultDevice(device);
  // The cache is pointed at the refusing device before the pool makes any buffer, so the pool's
  // creation calls pass through it.
  cache->Initialise(refusing);
  auto* pool = CVertexBufferManager::Instance();
  auto a = pool->CreateBuffer(120, D3DFVF_XYZ, D3DUSAGE_WRITEONLY, D3DPOOL_DEFAULT, false, "a");
  auto b = pool->CreateBuffer(120, D3DFVF_XYZ, D3DUSAGE_WRITEONLY, D3DPOOL_DEFAULT, false, "b");
  Fill(a, 1), Fill(b, 2);
  b->Update();
  ASSERT_NE(a->GetDeviceBuffer(), nullptr);

  // A client joins the full buffer and the device refuses the larger one.
  auto big = pool->CreateBuffer(12 * 6000, D3DFVF_XYZ, D3DUSAGE_WRITEONLY, D3DPOOL_DEFAULT, false, "big");
  Fill(big, 3);
  refusing->faults[FaultDevice::CreateVertexBufferCall] = D3DERR_OUTOFVIDEOMEMORY;
  // The log is searched only from here on, so an earlier message can't satisfy the check.
  const size_t mark = GetMainLog().GetText().size();
  big->Update();
  EXPECT_NE(GetMainLog().GetText().find("FAILED to create buffer: CBufferManager<struct IDirect3DVertexBuffer9 *,"
                                        "unsigned long,4294967295,5000>::TBufferInfo::UpdateManagedBuffers "
                                        "(D3DERR_OUTOFVIDEOMEMORY)",
                                        mark),
            std::string::npos);
  // a and b were uploaded before the failure, but they must lose their pointers too, or they would
  // still refer to the buffer that was given up.
  for (const auto* m : {&a, &b, &big}) {
    EXPECT_EQ((*m)->GetDeviceBuffer(), nullptr) << (*m)->GetName();
    EXPECT_FALSE((*m)->IsUploaded()) << (*m)->GetName();
  }
  EXPECT_EQ(pool->GetRecords()[0]->m_nCapacity, 0u);
  EXPECT_EQ(cache->m_nMemoryTotal, 0u);

  // The next update of any member tries again and places everyone.
  refusing->faults.clear();
  // a itself is unchanged, but its update must place the whole record: a at 0, b at 120 and big at
  // 240.
  a->Update();
  IDirect3DVertexBuffer9* vb = a->GetDeviceBuffer();
  ASSERT_NE(vb, nullptr);
  EXPECT_EQ(big->GetDeviceBuffer(), vb);
  EXPECT_TRUE(b->IsUploaded());
  EXPECT_EQ(cache->m_nMemoryVertexBuffers, 2u * 12 * 5000);
  EXPECT_EQ(DeviceBytes(vb, 120, 120), std::vector<uint8_t>(120, 2));
  EXPECT_EQ(DeviceBytes(vb, 240, 12 * 6000), std::vector<uint8_t>(12 * 6000, 3));

  // The pool goes while the refusing device still exists, then the cache returns to the plain
  // device, and only then is the wrapper released. The handles a, b and big are still alive here,
  // so they must be able to outlive their pool.
  CVertexBufferManager::DestroyInstance();
  cache->Initialise(device);
  refusing->Release();
}

TEST_F(BufferPools, DynamicRecordsAreRewrittenWhole) {
  auto* pool = CVertexBufferManager::Instance();
  DWORD fvf = D3DFVF_XYZRHW | D3DFVF_TEX1;
  // Each vertex has 16 bytes of position and 8 of texture coordinates, so 96 bytes hold four
  // vertices.
  auto a = pool->CreateBuffer(96, fvf, D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, D3DPOOL_DEFAULT, false, "a");
  auto b = pool->CreateBuffer(96, fvf, D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, D3DPOOL_DEFAULT, false, "b");
  Fill(a, 1), Fill(b, 2);
  b->Update();
  // A discard lock hands out fresh storage: the unchanged first member must be written again.
  Fill(b, 3);
  b->Update();
  // Unlike the static record above, where members before the changed one keep their device bytes,
  // a must be written again here even though only b changed.
  EXPECT_EQ(DeviceBytes(a->GetDeviceBuffer(), 0, 96), std::vector<uint8_t>(96, 1));
  EXPECT_EQ(DeviceBytes(a->GetDeviceBuffer(), 96, 96), std::vector<uint8_t>(96, 3));
}

}  // namespace
