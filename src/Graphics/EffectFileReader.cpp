/*
 * Turns an XML effect definition into the techniques and passes of an Effect, parsing with TinyXML
 * and then descending through the elements. Read sets the target effect and hands over to
 * ReadDocument, which works down through effect, technique, pass and stage. One working technique
 * and one working pass are kept as members; each is reset, filled in document order and copied
 * into its parent at the end, unless a Disabled element stops it first. A bad state, texture or
 * transform element leaves a message and is skipped, while a shader loading error drops the whole
 * technique.
 */
#include "Graphics/EffectFileReader.h"

#include <tinyxml.h>

#include <cstdio>
#include <functional>
#include <strings.h>

#include "D3DApplication/StateManager.h"
#include "Graphics/StateNames.h"
#include "Utils/Helpers.h"

namespace {

// Element names are compared without regard to case, while TinyXML looks up attribute names with
// exact case.
bool NameIs(const TiXmlElement& element, const char* name) { return !strcasecmp(element.Value(), name); }

// A missing attribute and an empty one both give an empty string; Require is what tells them
// apart.
std::string Attribute(const TiXmlElement& element, const char* name) {
  const char* value = element.Attribute(name);
  return value ? value : "";
}

}  // namespace

std::string GetElementText(const TiXmlElement& element) {
  // Only the first child counts, so an element that starts with a comment or a nested element
  // gives an empty string even if text follows.
  const TiXmlNode* pFirst = element.FirstChild();
  if (!pFirst || !pFirst->ToText()) return "";
  return pFirst->Value();
}

bool IsVariableReference(const std::string& text, std::string* pName) {
  // The prefix is nine characters long and its case is ignored: "variable:World" gives "World".
  // The bare prefix is accepted with an empty name, and pName is written only on success.
  if (text.size() < 9 || strncasecmp(text.c_str(), "Variable:", 9)) return false;
  if (pName) *pName = text.substr(9);
  return true;
}

// Gives up only the reader's own references; passes took theirs when the shaders were added, so
// effects outlive the reader. Both pointers of a named vertex shader must be non-null.
EffectFileReader::~EffectFileReader() {
  for (auto& [name, shader] : m_namedVertexShaders) {
    shader.m_pShader->Release();
    shader.m_pDeclaration->Release();
  }
  for (auto& [name, pShader] : m_namedPixelShaders) pShader->Release();
}

void EffectFileReader::Read(const char* pText, size_t length, Effect& effect) {
  // Parse expects a terminated string, and the caller's buffer is described only by its length, so
  // it is copied first.
  const std::string text(pText, length);
  TiXmlDocument document;
  document.Parse(text.c_str(), nullptr, TIXML_DEFAULT_ENCODING);
  // The target is set only for the duration of the walk; ReadEffect and ReadTechnique follow it
  // without a check.
  m_pEffect = &effect;
  ReadDocument(document.FirstChildElement());
  m_pEffect = nullptr;
}

void EffectFileReader::ReadDocument(const TiXmlElement* pFirst) {
  // Messages belong to one read: they remain available after it and are dropped when the next one
  // starts.
  m_messages.clear();
  for (const TiXmlElement* e = pFirst; e; e = e->NextSiblingElement())
    if (NameIs(*e, "Effect")) ReadEffect(*e);
}

// Children are handled in document order, so a technique carries the effect name known when it is
// read. A repeated Name replaces the earlier one, while conditions add up.
void EffectFileReader::ReadEffect(const TiXmlElement& element) {
  for (const TiXmlElement* e = element.FirstChildElement(); e; e = e->NextSiblingElement()) {
    if (NameIs(*e, "Name"))
      m_pEffect->SetName(GetElementText(*e));
    else if (NameIs(*e, "Condition"))
      ReadCondition(*e, *m_pEffect);
    else if (NameIs(*e, "Technique"))
      ReadTechnique(*e);
  }
}

void EffectFileReader::ReadCondition(const TiXmlElement& condition, Effect& effect) {
  for (const TiXmlElement* e = condition.FirstChildElement(); e; e = e->NextSiblingElement()) {
    if (!NameIs(*e, "Texture")) continue;
    const TiXmlNode* pFirst = e->FirstChild();
    // A Texture element without leading text names no map and is passed over silently.
    if (!pFirst || !pFirst->ToText()) continue;
    effect.AddCondition(pFirst->Value(), Attribute(*e, "Type"));
  }
}

// The passes of a technique share its variable table, so the same name in two passes means one
// variable. Disabled drops the technique wherever it stands among the children, because the
// technique is added only after the loop.
void EffectFileReader::ReadTechnique(const TiXmlElement& element) {
  try {
    m_technique.Clear();
    m_technique.SetEffectName(m_pEffect->GetName());
    m_nPassIndex = 0;
    for (const TiXmlElement* e = element.FirstChildElement(); e; e = e->NextSiblingElement()) {
      if (NameIs(*e, "Name"))
        m_technique.SetName(GetElementText(*e));
      else if (NameIs(*e, "Pass"))
        ReadPass(*e);
      else if (NameIs(*e, "Disabled"))
        return;
    }
    m_pEffect->AddTechnique(m_technique);
  } catch (const ErrorShaderLoading&) {
    // The shader element has said why; the technique is dropped and the next one read.
  }
}

void EffectFileReader::ReadPass(const TiXmlElement& element) {
  m_pass.Clear();
  m_vertexDeclarations.clear();
  m_pixelDeclarations.clear();
  m_textureBindings.clear();
  // Register numbering starts again for each pass, together with the declarations and texture
  // bindings gathered for it.
  m_nNextVertexRegister = 0;
  m_nNextPixelRegister = 0;
  uint32_t stage = 0;
  for (const TiXmlElement* e = element.FirstChildElement(); e; e = e->NextSiblingElement()) {
    if (NameIs(*e, "Stage")) {
      if (stage < CStateManager::kStages)
        ReadStage(*e, stage);
      else
        AddMessage(FormatString("Error: Stage %u ignored; a pass has stages 0 to 7.", stage));
      // Stage numbers come from position alone, so an ignored or disabled Stage still uses one up.
      // A ninth Stage element arrives here as 8 and is reported.
      ++stage;
    } else if (NameIs(*e, "RenderState")) {
      ReadRenderState(*e);
    } else if (NameIs(*e, "Transform")) {
      ReadTransform(*e);
    } else if (NameIs(*e, "VertexShaderConstant")) {
      ReadVertexShaderConstant(*e);
    } else if (NameIs(*e, "PixelShaderConstant")) {
      ReadPixelShaderConstant(*e);
    } else if (NameIs(*e, "VertexShader")) {
      ReadVertexShader(*e);
    } else if (NameIs(*e, "PixelShader")) {
      ReadPixelShader(*e);
    } else if (NameIs(*e, "Disabled")) {
      // Discards the whole pass, including what was already read. The pass index does not advance,
      // so it stays equal to the position the next pass will get in the technique.
      return;
    }
  }
  m_technique.AddPass(m_pass);
  ++m_nPassIndex;
}

void EffectFileReader::ReadStage(const TiXmlElement& element, uint32_t stage) {
  for (const TiXmlElement* e = element.FirstChildElement(); e; e = e->NextSiblingElement()) {
    if (NameIs(*e, "TextureStageState"))
      ReadTextureStageState(*e, stage);
    else if (NameIs(*e, "Texture"))
      ReadTexture(*e, stage);
    else if (NameIs(*e, "SamplerState"))
      ReadSamplerState(*e, stage);
    else if (NameIs(*e, "Disabled"))
      return;
  }
}

// Callers join two calls with ||, so an element lacking both attributes is reported once, for the
// first.
bool EffectFileReader::Require(const TiXmlElement& element, const char* attribute) {
  if (element.Attribute(attribute)) return true;
  AddMessage(FormatString("Error: %s without %s attribute; skipped.", element.Value(), attribute));
  return false;
}

// Declaring first records the current pass and creates the variable if needed; GetVariable then
// returns that same object, which ties every entry using the name to one value.
EffectVariablePtr EffectFileReader::UseVariable(const std::string& name) {
  m_technique.DeclareVariable(name, m_nPassIndex, "", "", "", "");
  return m_technique.GetVariable(name).m_pVariable;
}

namespace {

// The shape the three state elements share: the state found by name, then a variable or a
// literal of that state's kind.
template <class TState, class TFind, class TParse, class TAdd>
void ReadStateElement(EffectFileReader& reader, const TiXmlElement& element, TFind find, TParse parse, TAdd add,
                      const std::function<EffectVariablePtr(const std::string&)>& use) {
  const std::string stateText = Attribute(element, "State");
  const std::string valueText = Attribute(element, "Value");
  std::string expected;
  // The lookup reports failure through expected: it stays empty on success and otherwise holds the
  // text for the message. The returned state is used only after that check.
  const TState state = static_cast<TState>(find(stateText, expected));
  if (!expected.empty()) {
    reader.AddMessage(FormatString("Error: Find: %s; expected: %s.", stateText.c_str(), expected.c_str()));
    return;
  }
  std::string name;
  if (IsVariableReference(valueText, &name)) {
    // The 0 is a placeholder; the pass ignores the literal when it is given a variable.
    add(state, 0, use(name));
    return;
  }
  // The state goes in as well because the accepted values depend on it. With no variable passed
  // below, the pass wraps the result in an anonymous one.
  const DWORD value = parse(state, valueText, expected);
  if (!expected.empty()) {
    reader.AddMessage(FormatString("Error: Find: %s; expected: %s.", valueText.c_str(), expected.c_str()));
    return;
  }
  add(state, value, nullptr);
}

}  // namespace

void EffectFileReader::ReadTextureStageState(const TiXmlElement& element, uint32_t stage) {
  if (!Require(element, "State") || !Require(element, "Value")) return;
  ReadStateElement<D3DTEXTURESTAGESTATETYPE>(
      *this, element, FindTextureStageState, ParseTextureStageValue,
      [this, stage](D3DTEXTURESTAGESTATETYPE s, DWORD v, EffectVariablePtr p) {
        m_pass.AddTextureStageState(stage, s, v, std::move(p));
      },
      [this](const std::string& name) { return UseVariable(name); });
}

void EffectFileReader::ReadSamplerState(const TiXmlElement& element, uint32_t stage) {
  if (!Require(element, "State") || !Require(element, "Value")) return;
  ReadStateElement<D3DSAMPLERSTATETYPE>(
      *this, element, FindSamplerState, ParseSamplerValue,
      [this, stage](D3DSAMPLERSTATETYPE s, DWORD v, EffectVariablePtr p) {
        m_pass.AddSamplerState(stage, s, v, std::move(p));
      },
      [this](const std::string& name) { return UseVariable(name); });
}

void EffectFileReader::ReadRenderState(const TiXmlElement& element) {
  if (!Require(element, "State") || !Require(element, "Value")) return;
  ReadStateElement<D3DRENDERSTATETYPE>(
      *this, element, FindRenderState, ParseRenderStateValue,
      [this](D3DRENDERSTATETYPE s, DWORD v, EffectVariablePtr p) { m_pass.AddRenderState(s, v, std::move(p)); },
      [this](const std::string& name) { return UseVariable(name); });
}

void EffectFileReader::ReadTexture(const TiXmlElement& element, uint32_t stage) {
  if (!Require(element, "Value")) return;
  const std::string value = Attribute(element, "Value");
  std::string name;
  // A texture cannot be written as a literal; the definition only names the variable, and the
  // texture pointer is set through the technique later.
  if (!IsVariableReference(value, &name)) {
    AddMessage(FormatString("Warning: Texture value is not a variable(\"%s\").", value.c_str()));
    return;
  }
  m_pass.AddTexture(stage, UseVariable(name));
  // The stage and name pairs last until ReadPass clears them for the next pass.
  m_textureBindings.push_back({stage, name});
}

// Kept apart from ReadStateElement because a matrix has no literal form. The variable starts as
// identity, so the transform has no effect until a matrix is written.
void EffectFileReader::ReadTransform(const TiXmlElement& element) {
  if (!Require(element, "State") || !Require(element, "Value")) return;
  const std::string stateText = Attribute(element, "State");
  std::string expected;
  const auto transform = static_cast<D3DTRANSFORMSTATETYPE>(FindTransform(stateText, expected));
  if (!expected.empty()) {
    AddMessage(FormatString("Error: Find %s; Expected: %s\n", stateText.c_str(), expected.c_str()));
    return;
  }
  std::string name;
  if (!IsVariableReference(Attribute(element, "Value"), &name)) {
    AddMessage("Transformation value must be variable\n");
    return;
  }
  m_pass.AddTransform(transform, UseVariable(name));
}
