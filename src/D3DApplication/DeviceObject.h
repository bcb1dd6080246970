#pragma once
// Base of every object holding Direct3D resources that a device reset invalidates. Each one is
// registered with CStateManager, which tells them all to let go before the device is reset.

class CDeviceObject {
public:
  // Registers the object at the end of the device-object list.
  CDeviceObject();
  // Removes every registration of the object.
  virtual ~CDeviceObject();

  // Releases every resource the reset would invalidate and marks it for re-creation when next
  // used; re-creates nothing.
  virtual void OnDeviceLost() = 0;

  CDeviceObject(const CDeviceObject&) = delete;
  CDeviceObject& operator=(const CDeviceObject&) = delete;
};
