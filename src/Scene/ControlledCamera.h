#pragma once
// The free-flying camera steered with the keyboard and the DirectInput mouse, for looking around
// outside the camera shots. It keeps its pose in a y-up frame of its own ((x, y, z) here is
// (x, z, y) in the z-up scene), polls its input on a 20 ms thread timer, and keeps ten saved
// views that the digit keys store and recall and that live in "ControlledCameraStates.bin" in
// the current directory between runs. There is at most one per process.

#include "Platform/Types.h"
#include "Platform/Window.h"
#include "Scene/Camera.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// One saved view: 128 bytes, the same in memory and in the file (little-endian).
struct ControlledCameraState {
  D3DXVECTOR3 m_position{0, 0, 0};  // y-up frame
  std::uint8_t m_reserved[24] = {};
  float m_orientation[16] = {};     // row order
  float m_reserved100 = 0;
  float m_reserved104 = 0;
  std::uint8_t m_valid = 0;         // 0 empty, 1 holds a view
  std::uint8_t m_padding[3] = {};
  float m_far = 0;
  float m_near = 0;
  float m_fov = 0;                  // radians; 0 or less: none
  float m_reserved124 = 0;
};
static_assert(sizeof(ControlledCameraState) == 128);
static_assert(offsetof(ControlledCameraState, m_orientation) == 36);
static_assert(offsetof(ControlledCameraState, m_valid) == 108);
static_assert(offsetof(ControlledCameraState, m_far) == 112);
static_assert(offsetof(ControlledCameraState, m_fov) == 120);

class CControlledCamera : public Camera {
 public:
  static constexpr std::size_t kSavedViews = 10;
  static constexpr const char* kStatesFile = "ControlledCameraStates.bin";

  // "ControlledCamera": field of view pi/3, near 2, far 70000, aspect 4/3, move speed 40,
  // identity orientation, ten empty saved views.
  CControlledCamera();
  // Writes the saved views to the file (when save on exit is set).
  ~CControlledCamera() override;

  // The position in the camera's y-up frame.
  const D3DXVECTOR3* GetPosition() const override { return &m_position; }
  // Stores the position (y-up frame); nothing else.
  void SetPosition(float x, float y, float z) override;
  // View from orientation and position; the world matrix becomes the position's translation
  // in the scene's frame, without rotation.
  void UpdateViewMatrix() override;

  // One input tick: keys, buttons and mouse movement since the last tick move, turn and orbit
  // the camera and store, clear or recall saved views. Nothing moves while the pointer is
  // outside the window; without a window input is always taken.
  virtual void ProcessInput();
  // True for the keys and buttons the camera uses, in either key mode; the application then does
  // not take them as a reason to close.
  virtual bool HandlesKey(int virtualKey) const;
  // (pitch + pi/2, heading) of the camera it started from; (0, 0) otherwise.
  virtual D3DXVECTOR2 GetInitialAngles() const { return m_initialAngles; }

  // The window whose rectangle gates the input (null: input is always taken).
  void SetWindow(HWND hwnd) { m_hWnd = hwnd; }
  // Slot k (0..9) takes the current position, orientation, far, near and field of view.
  void StoreView(std::size_t k);
  // Slot k becomes empty.
  void ClearView(std::size_t k);
  // A valid slot k gives back its orientation, position and a field of view above 0; near, far
  // and the projection stay. False for an empty slot.
  bool RestoreView(std::size_t k);
  // Reads the file into the leading slots; a record with non-finite values, and a final record
  // the file holds only in part, stay empty.
  void LoadViews();
  // Writes the ten slots (1,280 bytes); false when the file cannot be written.
  bool SaveViews() const;

  bool m_bCaptured = false;     // the pointer is held while a look button is down
  POINT m_savedCursor{0, 0};    // where it is held, screen pixels
  bool m_bSaveOnExit = true;
  // The key mode of the cameras built on this one: A/D/W/S/R/F in place of the arrows, End and
  // Insert. This camera itself always flies with the arrows, End and Insert.
  bool m_bLetterKeys = false;
  D3DXVECTOR3 m_position{0, 0, 0};
  D3DXMATRIX m_orientation;     // y-up frame
  D3DXVECTOR2 m_initialAngles{0, 0};
  float m_moveSpeed = 40;       // distance per tick for the keys
  std::vector<ControlledCameraState> m_savedViews;
  LONG m_lastMouse[4] = {};     // the mouse totals at the previous tick
  HWND m_hWnd = nullptr;
};

// The process's one controlled camera: made on the first call, starting from saved view 1 when
// it holds one, else from pCurrent (the camera in use) when given; later calls return it
// unchanged. It polls its input on a 20 ms thread timer dispatched by the thread's message loop
// and is destroyed, writing its views, when the process exits.
CControlledCamera* CreateControlledCamera(Camera* pCurrent);
// The process's controlled camera, or null before one is made.
CControlledCamera* GetControlledCamera();
// Makes pCamera (new; owned from now on) the process's controlled camera: its input runs on the
// 20 ms thread timer and it is destroyed, writing its views, when the process exits. Only while
// there is none.
void InstallControlledCamera(CControlledCamera* pCamera);
