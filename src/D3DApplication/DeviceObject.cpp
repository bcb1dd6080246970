/*
 * Ties each object's registration with CStateManager to the object's own lifetime.
 */
#include "D3DApplication/DeviceObject.h"

#include "D3DApplication/StateManager.h"

CDeviceObject::CDeviceObject() { CStateManager::Instance()->RegisterDeviceObject(this); }

CDeviceObject::~CDeviceObject() { CStateManager::Instance()->UnregisterDeviceObject(this); }
