/*
 * Loads the tuning lines before binding the material's variables to them, then passes later
 * changes on by key.
 */
#include "WindowTuning.h"

#include "Graphics/Material.h"
#include "Utils/Tuning/TuningControl.h"

WindowTuning::WindowTuning(Material& material, const std::vector<std::string>& lines)
    : m_pTuning(std::make_unique<TuningControl>()) {
  m_pTuning->LoadLines(lines, 2);
  BindMaterialVariablesToTuning(*material.m_effect.m_pTechnique, material, *m_pTuning, "Windows.");
}

// Defined here, where TuningControl is a complete type, as the unique_ptr needs for deleting it.
WindowTuning::~WindowTuning() = default;

void WindowTuning::Set(const std::string& key, float value) { m_pTuning->SetValue(key, value); }
