/*
 * Copies the ambient colour and the excluded names out of the protobuf record, so the result does
 * not depend on the record's lifetime.
 */
#include "Extras/SceneEnvironment.h"

#include "Scene/Scene.pb.h"

SceneEnvironment::SceneEnvironment(const ScenePack::Environment& record) {
  if (record.has_ambient()) {
    const ScenePack::Color& c = record.ambient();
    m_ambient = D3DXCOLOR(c.r(), c.g(), c.b(), 1.0f);
    m_bHasAmbient = true;
  }
  m_excludedObjects.assign(record.ambientexcludedobject().begin(), record.ambientexcludedobject().end());
}
