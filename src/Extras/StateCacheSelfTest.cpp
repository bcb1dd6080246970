/*
 * Exercises the state cache with random states and compares what it remembers with what the device
 * reports. The helpers pick a state from a fixed table, then a value from a range chosen by that
 * state's number, so tables and switches must be kept in step: a table entry without a case gets
 * 0. Adding, dropping or reordering rand() calls changes everything drawn after them for a given
 * seed.
 */
#include "Extras/StateCacheSelfTest.h"

#include "D3DApplication/StateManager.h"
#include "Extras/StateNameText.h"
#include "Platform/CRT.h"
#include "Utils/Log.h"

#include <cstring>

namespace {

// The sizes 17 and 69 are repeated as the moduli in the two type pickers below; a longer table
// needs both changed, or its new entries are never drawn.
const DWORD kStageStates[17] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 22, 23, 24, 26, 27, 28};
const DWORD kRenderStates[69] = {7,   8,   9,   14,  15,  16,  19,  20,  22,  23,  24,  25,  26,  27,  28,
                                 29,  34,  35,  36,  37,  38,  195, 48,  52,  53,  54,  55,  56,  57,  58,
                                 59,  60,  128, 129, 130, 131, 132, 133, 134, 135, 136, 137, 139, 140, 141,
                                 142, 143, 145, 146, 147, 148, 151, 152, 154, 155, 156, 157, 158, 159, 160,
                                 161, 162, 163, 165, 166, 167, 168, 170, 171};

// The device takes float states as a DWORD holding the float's bits, hence the memcpy instead of a
// numeric conversion. A draw of 16384 gives about 0.5 and 32767 about 1.
DWORD FloatBits(int draw) {
  const float f = static_cast<float>(draw) * 0.00003051851f;
  DWORD bits;
  std::memcpy(&bits, &f, sizeof bits);
  return bits;
}

// Results run from offset to offset + modulus - 1: Draw(24, 1) gives 1 to 24, Draw(5) gives 0 to
// 4.
DWORD Draw(int modulus, int offset = 0) { return static_cast<DWORD>(rand() % modulus + offset); }

DWORD ThirtyOneBits() {
  // Drawn in a statement of its own because the operands of | have no fixed evaluation order,
  // which would leave open which draw becomes the high half.
  const DWORD high = static_cast<DWORD>(rand()) << 16;
  return high | static_cast<DWORD>(rand());
}

constexpr int kMostFrames = 9;  // the test's own level included

}  // namespace

D3DTEXTURESTAGESTATETYPE RandomTextureStageStateType() {
  return static_cast<D3DTEXTURESTAGESTATETYPE>(kStageStates[rand() % 17]);
}

D3DRENDERSTATETYPE RandomRenderStateType() { return static_cast<D3DRENDERSTATETYPE>(kRenderStates[rand() % 69]); }

DWORD RandomTextureStageStateValue(D3DTEXTURESTAGESTATETYPE state) {
  const int first = rand();  // always taken; the float states use it
  switch (state) {
    case 1:
    case 4:
      return Draw(24, 1);
    case 2: case 3: case 5: case 6: case 24: case 26: case 27: case 28:
      return Draw(5);
    case 7: case 8: case 9: case 10: case 22: case 23:
      return FloatBits(first);
    case 11:
      return Draw(8);
    default:
      return 0;
  }
}

DWORD RandomRenderStateValue(D3DRENDERSTATETYPE state) {
  const int first = rand();  // always taken; the float states use it
  switch (state) {
    case 7: case 14: case 15: case 16: case 26: case 27: case 28: case 29: case 48: case 52: case 136: case 137:
    case 141: case 142: case 143: case 156: case 157: case 161: case 163: case 165: case 167: case 168:
      return Draw(2);
    case 8: case 9: case 22:
      return Draw(3, 1);
    case 19: case 20:
      return Draw(13, 1);
    case 23: case 25: case 53: case 54: case 55: case 56:
      return Draw(8, 1);
    case 24: case 34: case 57: case 58: case 59: case 60: case 139: case 152: case 162:
      return ThirtyOneBits();
    case 36: case 37: case 38: case 154: case 155: case 158: case 159: case 160: case 166: case 170:
      return FloatBits(first);
    case 145: case 146: case 147: case 148:
      return Draw(3);
    case 151:
      // The accepted values are not contiguous: one branch yields 255 or 256, the other 0 to 3.
      return rand() % 2 == 0 ? Draw(2, 255) : Draw(4);
    case 35: case 140:
      return Draw(4);
    case 171:
      return Draw(5, 1);
    case 195:
      return Draw(17);
    default:  // the wrap states among them
      return 0;
  }
}

void RunStateCacheSelfTest() {
  CStateManager* pCache = CStateManager::Instance();
  IDirect3DDevice9* pDevice = pCache->GetDevice();
  if (!pDevice) return;
  // This level is opened before the first state is set, so the last pop at the end brings back the
  // caller's states.
  pCache->PushStates();
  int frames = 1;
  for (int pass = 0; pass < 1000; ++pass) {
    for (int step = 0; step < 5000; ++step) {
      if (rand() % 2 == 1) {
        const DWORD stage = Draw(4);
        const D3DTEXTURESTAGESTATETYPE state = RandomTextureStageStateType();
        pCache->SetTextureStageState(stage, state, RandomTextureStageStateValue(state));
        // Read straight from the device, right after the set and with no draw call between, so a
        // change that the cache held back or wrongly skipped shows up as a difference.
        DWORD device = 0;
        pDevice->GetTextureStageState(stage, state, &device);
        const DWORD cached = pCache->GetTextureStageState(stage, state);
        if (device != cached)
          CLog::Print(GetMainLog(),
                      "Error: TextureStageState values not equal(Stage: %u; State: %s; ManagerValue: %s; "
                      "DeviceValue: %s)\n",
                      static_cast<unsigned>(stage), TextureStageStateName(state).c_str(),
                      IntToString(static_cast<int>(cached)).c_str(), IntToString(static_cast<int>(device)).c_str());
      } else {
        const D3DRENDERSTATETYPE state = RandomRenderStateType();
        pCache->SetRenderState(state, RandomRenderStateValue(state));
        DWORD device = 0;
        pDevice->GetRenderState(state, &device);
        const DWORD cached = pCache->GetRenderState(state);
        if (device != cached)
          CLog::Print(GetMainLog(), "Error: RenderState values not equal(State: %s; ManagerValue: %s; DeviceValue: %s)\n",
                      RenderStateName(state).c_str(), IntToString(static_cast<int>(cached)).c_str(),
                      IntToString(static_cast<int>(device)).c_str());
      }
    }
    // About one pass in ten tries to change the depth, opening or closing a level with equal
    // chance. At nine levels an opening is passed over, and at one a closing is, so the test's own
    // level survives until the end.
    if (rand() % 10 == 0) {
      if (rand() % 2 == 1) {
        if (frames < kMostFrames) {
          pCache->PushStates();
          ++frames;
        }
      } else if (frames > 1) {
        pCache->PopStates();
        --frames;
      }
    }
  }
  // Closes whatever is still open, the test's own level last: with frames at 4 it pops four times.
  for (; frames > 0; --frames) pCache->PopStates();
}
