// The shader elements of a pass: constants, vertex declarations, shader code and links.

#include <tinyxml.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <strings.h>

#include "D3DApplication/StateManager.h"
#include "Graphics/EffectFileReader.h"
#include "Graphics/StateNames.h"
#include "Platform/D3DX9Shader.h"
#include "Platform/ErrorString.h"
#include "Utils/Helpers.h"

namespace {

// A missing attribute reads like an empty one. Callers that must tell them apart, as for Register
// or Link, ask the element directly.
std::string Attribute(const TiXmlElement& element, const char* name) {
  const char* value = element.Attribute(name);
  return value ? value : "";
}

bool NameIs(const TiXmlElement& element, const char* name) { return !strcasecmp(element.Value(), name); }

// A C integer as "%i" reads it.
bool ReadCInteger(const char* text, int32_t& value) {
  // The prefix picks the base: "12" gives 12, "0x10" gives 16 and "010" gives 8. Text after the
  // number is ignored. On failure, null text included, value keeps what the caller put there.
  int n = 0;
  if (!text || std::sscanf(text, "%i", &n) != 1) return false;
  value = n;
  return true;
}

// The values of these eight types run from 0 to 7 and index the sizes in DeclarationTypeSize, so a
// type added here needs its size there.
const NameTable& DeclarationTypes() {
  static const NameTable t = {{"FLOAT1", D3DDECLTYPE_FLOAT1}, {"FLOAT2", D3DDECLTYPE_FLOAT2},
                              {"FLOAT3", D3DDECLTYPE_FLOAT3}, {"FLOAT4", D3DDECLTYPE_FLOAT4},
                              {"COLOR", D3DDECLTYPE_D3DCOLOR}, {"UBYTE4", D3DDECLTYPE_UBYTE4},
                              {"SHORT2", D3DDECLTYPE_SHORT2}, {"SHORT4", D3DDECLTYPE_SHORT4}};
  return t;
}

const NameTable& DeclarationUsages() {
  static const NameTable t = {{"POSITION", D3DDECLUSAGE_POSITION}, {"BLENDWEIGHT", D3DDECLUSAGE_BLENDWEIGHT},
                              {"BLENDINDICES", D3DDECLUSAGE_BLENDINDICES}, {"NORMAL", D3DDECLUSAGE_NORMAL},
                              {"TEXCOORD", D3DDECLUSAGE_TEXCOORD}, {"TANGENT", D3DDECLUSAGE_TANGENT},
                              {"BINORMAL", D3DDECLUSAGE_BINORMAL}, {"COLOR", D3DDECLUSAGE_COLOR}};
  return t;
}

// Bytes one element takes in the vertex, indexed by the D3DDECLTYPE value: FLOAT3 is 2 and gives
// 12. A type beyond the table gives 0, which would leave the next element at the same offset.
uint16_t DeclarationTypeSize(uint32_t type) {
  static const uint16_t kSizes[] = {4, 8, 12, 16, 4, 4, 4, 8};
  return type < 8 ? kSizes[type] : 0;
}

// The HLSL type of a constant declaration and the element count it is declared with.
void HlslType(const std::string& type, uint32_t count, const char*& hlsl, uint32_t& elements) {
  // Tests the names ParseConstantType accepts, again without regard to case; the two lists must
  // stay in step, since an unknown name ends as a single float4.
  const char* t = type.c_str();
  if (!strcasecmp(t, "Matrix")) {
    hlsl = "float4x4", elements = 1;
  } else if (!strcasecmp(t, "MatrixArray")) {
    hlsl = "float4x4", elements = count;
  } else if (!strcasecmp(t, "MatrixArray4x3")) {
    // The count comes in as vectors, three for each matrix: ArraySize 20 was stored as 60 and is
    // declared as 20 elements.
    hlsl = "float4x3", elements = count / 3;
  } else if (!strcasecmp(t, "Float4Array")) {
    hlsl = "float4", elements = count;
  } else {
    hlsl = "float4", elements = 1;
  }
}

// A plain range test, because the library's isdigit is undefined for negative char values.
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The numbers of the last "(line,column):" in a message piece, the one the whole-piece match
// .*\((\d+),(\d+)\):.* takes. Scanned by hand: a regular expression recurses once per character
// and a long message line (an #error of many words) would run out of stack.
bool FindPosition(const std::string& piece, std::string& line, std::string& column) {
  // Goes from the last parenthesis backwards, so "a(1,2): b(3,4): c" gives 3 and 4. A parenthesis
  // at index 0 ends the loop, since open - 1 would wrap round and start the search at the end
  // again.
  for (size_t open = piece.rfind('('); open != std::string::npos;
       open = open ? piece.rfind('(', open - 1) : std::string::npos) {
    size_t i = open + 1;
    while (i < piece.size() && IsDigit(piece[i])) ++i;
    // At least one digit and then a comma must follow; other parentheses in the message, such as
    // "(x)", are passed over.
    if (i == open + 1 || i >= piece.size() || piece[i] != ',') continue;
    const size_t comma = i++;
    while (i < piece.size() && IsDigit(piece[i])) ++i;
    // The column needs a digit as well, and "):" must close it. The test of i + 1 keeps the look
    // at the colon inside the piece.
    if (i == comma + 1 || i + 1 >= piece.size() || piece[i] != ')' || piece[i + 1] != ':') continue;
    line = piece.substr(open + 1, comma - open - 1);
    column = piece.substr(comma + 1, i - comma - 1);
    return true;
  }
  return false;
}

}  // namespace

// The index in kNames is the constant kind itself, so the order must stay that of the kConstant
// values. A miss returns 0, the same as "Float4"; only a filled expected tells them apart, so the
// caller must pass it in empty.
uint32_t ParseConstantType(const std::string& text, std::string& expected) {
  static const char* const kNames[] = {"Float4", "Matrix", "MatrixArray", "MatrixArray4x3", "Float4Array"};
  for (uint32_t i = 0; i < 5; ++i)
    if (!strcasecmp(text.c_str(), kNames[i])) return i;
  expected += "\"Matrix\", \"Float4\", \"MatrixArray\", \"MatrixArray4x3\" or \"Float4Array\"";
  return 0;
}

bool ParseVector4(const std::string& text, EffectVariable& variable) {
  D3DXVECTOR4 v{0, 0, 0, 0};
  // Blanks after a comma are optional, so "(1,0,0,1)" and "(1, 0, 0, 1)" both read. The vector is
  // set only when all four numbers were found; otherwise the variable keeps its value.
  if (std::sscanf(text.c_str(), "(%f, %f, %f, %f)", &v.x, &v.y, &v.z, &v.w) != 4) return false;
  variable.SetVector(v);
  return true;
}

uint32_t FindDeclarationType(const std::string& text, std::string& expected) {
  return FindInNameTable(DeclarationTypes(), text, expected);
}

uint32_t FindDeclarationUsage(const std::string& text, std::string& expected) {
  return FindInNameTable(DeclarationUsages(), text, expected);
}

std::string FormatShaderErrors(const std::string& messages, const std::string& source) {
  std::vector<std::string> lines;
  // Splits the source so that lines[n - 1] is line n of the compiler's count. There is at least
  // one line even for an empty source.
  for (size_t start = 0;;) {
    const size_t end = source.find('\n', start);
    lines.push_back(source.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  std::string result;
  bool bAnyPosition = false;
  for (size_t start = 0; start <= messages.size();) {
    // Either character ends a piece, so "\r\n" yields an empty piece between them, which has no
    // position and is skipped.
    size_t end = messages.find_first_of("\r\n", start);
    if (end == std::string::npos) end = messages.size();
    const std::string piece = messages.substr(start, end - start);
    start = end + 1;
    std::string lineText, columnText;
    // Pieces without a position are left out of the result, but when no piece has one the whole
    // text is returned below.
    if (!FindPosition(piece, lineText, columnText)) continue;
    bAnyPosition = true;
    result += piece + "\n";
    const unsigned long long line = std::strtoull(lineText.c_str(), nullptr, 10);
    // The message itself is already in the result; just the source line is left out. strtoull
    // gives its maximum for a number too long to hold, which this test refuses too.
    if (line < 1 || line > lines.size()) continue;
    std::string text = lines[line - 1];
    while (!text.empty() && text.back() == '\r') text.pop_back();
    // A column past the line would only pad blanks (a corrupt one, gigabytes of them).
    const size_t column = std::min<unsigned long long>(std::strtoull(columnText.c_str(), nullptr, 10), text.size() + 1);
    result += text + "\n" + std::string(column, ' ') + "^\n";
  }
  // The layer's assembler reports a line without a column: with no position anywhere the text
  // goes as it came, else the message would say nothing of why.
  return bAnyPosition ? result : messages;
}

// --- constants ---

void EffectFileReader::ReadShaderConstant(const TiXmlElement& element, bool bVertex) {
  const char* word = bVertex ? "VertexShaderConstant" : "PixelShaderConstant";
  // Both attributes are needed before any register is reserved; Require has added the message when
  // one is missing.
  if (!Require(element, "Type") || !Require(element, "Value")) return;
  const std::string typeText = Attribute(element, "Type");
  std::string expected;
  const uint32_t kind = ParseConstantType(typeText, expected);
  if (!expected.empty()) {
    AddMessage(FormatString("Error in %s->Type: Find %s; Expected %s\n", word, typeText.c_str(), expected.c_str()));
    return;
  }
  // A refused register or size moves no counter, so later constants never overlap earlier ones.
  int32_t& next = bVertex ? m_nNextVertexRegister : m_nNextPixelRegister;
  // Without a Register attribute the constant follows the one before it. Vertex and pixel
  // constants count separately.
  int32_t reg = next;
  if (const char* text = element.Attribute("Register")) {
    if (!ReadCInteger(text, reg) || reg < 0) {
      AddMessage(FormatString("Error in %s->Register: Find %s; Expected Integer\n", word, text));
      return;
    }
  }
  int32_t arraySize = 1;
  if (const char* text = element.Attribute("ArraySize")) {
    // Text that is no number reads as 0, which reserves no registers.
    arraySize = std::atoi(text);
    if (arraySize < 0) {
      AddMessage(FormatString("Error in %s->ArraySize: Find %s; Expected a count of elements\n", word, text));
      return;
    }
  }
  const uint32_t n = static_cast<uint32_t>(arraySize);
  // Registers taken, each holding four floats: for ArraySize 5, MatrixArray takes 20,
  // MatrixArray4x3 takes 15 and Float4Array takes 5.
  const uint32_t size = (kind == kConstantMatrix || kind == kConstantMatrixArray) ? 4 * n
                        : kind == kConstantMatrixArray4x3                        ? 3 * n
                                                                                  : n;
  // An explicit Register moves the counter as well: a Matrix at Register 10 makes 14 the next one.
  // This happens before Value is read, so a constant dropped for its Value still keeps its
  // registers.
  next = reg + static_cast<int32_t>(size);
  // The count goes to the variable and the declaration in elements, not registers: MatrixArray
  // with ArraySize 5 gives 5, while MatrixArray4x3 gives 15 because its matrices are handled as
  // three vectors each.
  const uint32_t declared = kind == kConstantMatrixArray4x3 ? 3 * n : n;

  const std::string valueText = Attribute(element, "Value");
  std::string name;
  if (IsVariableReference(valueText, &name)) {
    const std::string params = Attribute(element, "Params");
    std::string suffixes[4];
    const char* const kOwn[] = {"ParamX", "ParamY", "ParamZ", "ParamW"};
    for (int i = 0; i < 4; ++i) {
      // Params is the common text for all four components, and ParamX to ParamW each replace it
      // for their own, even with an empty text.
      const char* own = element.Attribute(kOwn[i]);
      suffixes[i] = own ? own : params;
    }
    // The declaration must come first; the next line fetches the variable from the technique by
    // that name.
    m_technique.DeclareVariable(name, m_nPassIndex, suffixes[0], suffixes[1], suffixes[2], suffixes[3]);
    EffectVariablePtr pVariable = m_technique.GetVariable(name).m_pVariable;
    pVariable->m_nMaxArrayCount = declared;
    // Array kinds start as arrays without elements. MatrixArray4x3 uses the Float4 form, which is
    // why its count above is in vectors.
    if (kind == kConstantMatrixArray)
      pVariable->SetMatrixArray(nullptr, 0);
    else if (kind == kConstantMatrixArray4x3 || kind == kConstantFloat4Array)
      pVariable->SetFloat4Array(nullptr, 0);
    const Pass::ShaderConstantEntry entry{static_cast<uint32_t>(reg), kind, pVariable, declared};
    // Recorded so that the source builders can declare the name in front of the HLSL code. They
    // see what was read so far, so a constant must stand before the Code element that uses it by
    // name.
    const ConstantDeclaration declaration{static_cast<uint32_t>(reg), typeText, name, declared};
    if (bVertex) {
      m_pass.AddVertexShaderConstant(entry);
      m_vertexDeclarations.push_back(declaration);
    } else {
      m_pass.AddPixelShaderConstant(entry);
      m_pixelDeclarations.push_back(declaration);
    }
    return;
  }
  // A literal gets a variable of its own that is not entered in the technique, and no declaration:
  // shader code can reach it by register number but not by name.
  auto pLiteral =
      std::make_shared<EffectVariable>(bVertex ? "LocalVertexShaderConstant" : "LocalPixelShaderConstant", "");
  if (!ParseVector4(valueText, *pLiteral)) {
    AddMessage(FormatString("Error in %s->Value: Find %s; Expected variable or vector\n", word, valueText.c_str()));
    return;
  }
  const Pass::ShaderConstantEntry entry{static_cast<uint32_t>(reg), kind, pLiteral, 0};
  bVertex ? m_pass.AddVertexShaderConstant(entry) : m_pass.AddPixelShaderConstant(entry);
}

// --- shader elements ---

void EffectFileReader::ReadShaderMatch(const TiXmlElement& element) {
  std::string name;
  const char* value = element.Attribute("Value");
  if (!value || !IsVariableReference(value, &name)) {
    AddMessage("Expected variable in 'Value' attribute\n");
    return;
  }
  // Set before Equal is read, so a Match whose Equal is unusable still makes the shader
  // conditional, with the value m_match already had, 0 after the reset at the start of the shader
  // element.
  m_match.m_bSet = true;
  m_match.m_variable = name;
  unsigned equal = 0;
  const char* equalText = element.Attribute("Equal");
  if (!equalText || std::sscanf(equalText, "%u", &equal) != 1) {
    AddMessage("Expected integer in 'Equal' attribute\n");
    m_match.m_nDefault = -1;
    return;
  }
  m_match.m_nValue = static_cast<int32_t>(equal);
  int32_t defaultValue = -1;
  // Any negative number means no default, as does a missing or unreadable one, because
  // ResolveMatch applies a default from 0 upwards.
  m_match.m_nDefault = ReadCInteger(element.Attribute("Default"), defaultValue) ? defaultValue : -1;
}

// Called only when a shader is about to be added, so one that failed to build neither records a
// use of the variable nor changes its value. Callers pass 0 with a null condition.
EffectVariablePtr EffectFileReader::ResolveMatch() {
  if (!m_match.m_bSet) return nullptr;
  EffectVariablePtr pVariable = UseVariable(m_match.m_variable);
  if (m_match.m_nDefault >= 0) pVariable->SetInteger(m_match.m_nDefault);
  return pVariable;
}

void EffectFileReader::ReadVertexShader(const TiXmlElement& element) {
  // Match and name belong to one shader element and must not leak into the next. The declaration
  // is deliberately left alone, so a shader without one uses the last read.
  m_match = MatchCondition();
  m_shaderName = Attribute(element, "Name");
  // Children take effect in document order: Code uses the declaration and the Match read before
  // it, so both must precede it.
  for (const TiXmlElement* e = element.FirstChildElement(); e; e = e->NextSiblingElement()) {
    if (NameIs(*e, "Declaration"))
      ReadDeclaration(*e);
    else if (NameIs(*e, "Code"))
      ReadVertexShaderCode(*e);
    else if (NameIs(*e, "Match"))
      ReadShaderMatch(*e);
  }
  // The link is resolved after all children, so here a Match counts wherever it stands in the
  // element. The name must have been stored by an earlier Code element, or by one in this element.
  const char* link = element.Attribute("Link");
  if (!link) return;
  auto found = m_namedVertexShaders.find(link);
  if (found == m_namedVertexShaders.end()) {
    AddMessage(FormatString("Can't find link to vertex shader %s\n", link));
    return;
  }
  EffectVariablePtr pCondition = ResolveMatch();
  m_pass.AddVertexShader(found->second.m_pShader, found->second.m_pDeclaration, pCondition ? m_match.m_nValue : 0,
                         pCondition);
  // The semantics stored with the shader are used, since m_semantics may by now describe a later
  // declaration.
  m_pass.SetStreamNeeds(found->second.m_semantics);
}

// Works like ReadVertexShader without a declaration. Pixel shaders have their own table, so a
// vertex and a pixel shader may share a name.
void EffectFileReader::ReadPixelShader(const TiXmlElement& element) {
  m_match = MatchCondition();
  m_shaderName = Attribute(element, "Name");
  for (const TiXmlElement* e = element.FirstChildElement(); e; e = e->NextSiblingElement()) {
    if (NameIs(*e, "Code"))
      ReadPixelShaderCode(*e);
    else if (NameIs(*e, "Match"))
      ReadShaderMatch(*e);
  }
  const char* link = element.Attribute("Link");
  if (!link) return;
  auto found = m_namedPixelShaders.find(link);
  if (found == m_namedPixelShaders.end()) {
    AddMessage(FormatString("Can't find link to pixel shader %s\n", link));
    return;
  }
  EffectVariablePtr pCondition = ResolveMatch();
  m_pass.AddPixelShader(found->second, pCondition ? m_match.m_nValue : 0, pCondition);
}

// --- vertex declaration ---

void EffectFileReader::ReadDeclaration(const TiXmlElement& element) {
  m_nStream = 0;
  m_declaration.clear();
  m_semantics.clear();
  // Usage indices count over the whole declaration, not per stream: a TEXCOORD in stream 0 and
  // another in stream 1 become TEXCOORD0 and TEXCOORD1.
  m_usageCounts.clear();
  for (const TiXmlElement* e = element.FirstChildElement(); e; e = e->NextSiblingElement())
    if (NameIs(*e, "Stream")) ReadStream(*e);
  // Added even when no register was usable. A list of size 1 therefore means an empty declaration,
  // which ReadVertexShaderCode refuses.
  m_declaration.push_back(D3DDECL_END());
}

void EffectFileReader::ReadStream(const TiXmlElement& element) {
  // Offsets are relative to the start of a vertex in its own stream.
  m_nOffset = 0;
  for (const TiXmlElement* e = element.FirstChildElement(); e; e = e->NextSiblingElement())
    if (NameIs(*e, "Register")) ReadDeclarationRegister(*e);
  // Counts each Stream element, also one that gave no register, so the stream number is the
  // element's position in the declaration.
  ++m_nStream;
}

void EffectFileReader::ReadDeclarationRegister(const TiXmlElement& element) {
  const char* semantics = element.Attribute("Semantics");
  if (!semantics) {
    AddMessage("Error in Declaration->Stream->Register->Semantics: empty value\n");
    return;
  }
  const char* number = element.Attribute("Number");
  int32_t n = -1;
  if (!ReadCInteger(number, n) || n == -1) {
    // A missing attribute is printed as "(null)", since passing a null pointer for %s is
    // undefined.
    AddMessage(FormatString("Error in Declaration->Stream->Register->Number: Find %s; Expected Integer\n",
                            number ? number : "(null)"));
    return;
  }
  if (!Require(element, "Type")) return;
  const std::string typeText = Attribute(element, "Type");
  std::string typeExpected, usageExpected;
  const uint32_t type = FindDeclarationType(typeText, typeExpected);
  const uint32_t usage = FindDeclarationUsage(semantics, usageExpected);
  // An unknown semantics reads as POSITION (0) and takes that usage's next index all the same.
  const uint8_t index = m_usageCounts[static_cast<uint8_t>(usage)]++;
  if (!typeExpected.empty())
    AddMessage(FormatString("Error in Declaration->Stream->Register->Type: Find %s; Expected one of: %s\n",
                            typeText.c_str(), typeExpected.c_str()));
  if (!usageExpected.empty())
    AddMessage(FormatString("Error in Declaration->Stream->Register->Semantic: Find %s; Expected one of: %s\n",
                            semantics, usageExpected.c_str()));
  // An unusable register takes no space: the next one gets the offset it would have had.
  if (typeExpected.empty() && usageExpected.empty()) {
    // Offsets follow element order: a FLOAT3 POSITION lies at 0, a FLOAT3 NORMAL at 12 and a
    // FLOAT2 TEXCOORD at 24, leaving m_nOffset at 32. The fourth field, 0, is the default
    // tessellation method.
    m_declaration.push_back({m_nStream, m_nOffset, static_cast<BYTE>(type), 0, static_cast<BYTE>(usage), index});
    m_nOffset = static_cast<uint16_t>(m_nOffset + DeclarationTypeSize(type));
  }
  // Listed for SetStreamNeeds as written, also when the register was left out of the declaration
  // above.
  m_semantics.push_back(semantics);
}

// --- code ---

ID3DXBuffer* EffectFileReader::BuildShaderCode(const TiXmlElement& code, bool bVertex) {
  // The caller owns the returned buffer and must release it. Null is not an exception: the
  // technique goes on without this shader.
  const TiXmlNode* pFirst = code.FirstChild();
  // A Code element that is empty or starts with another node is skipped without a message and adds
  // no entry to the sources.
  if (!pFirst || !pFirst->ToText()) return nullptr;
  const std::string text = pFirst->Value();
  // Any other Type, or none, means assembly.
  const bool bHlsl = !strcasecmp(Attribute(code, "Type").c_str(), "hlsl");
  ID3DXBuffer* pShader = nullptr;
  ID3DXBuffer* pErrors = nullptr;
  std::string compiled;
  HRESULT hr;
  if (bHlsl) {
    // Only HLSL gets the generated declarations; assembly goes to the assembler exactly as
    // written.
    compiled = bVertex ? BuildVertexShaderSource(text) : BuildPixelShaderSource(text);
    const char* profile = code.Attribute("Profile");
    const char* entry = code.Attribute("Entry");
    hr = D3DXCompileShader(compiled.c_str(), static_cast<UINT>(compiled.size()), nullptr, nullptr,
                           entry ? entry : "main", profile ? profile : (bVertex ? "vs_2_0" : "ps_2_0"), 0, &pShader,
                           &pErrors, nullptr);
  } else {
    compiled = text;
    hr = D3DXAssembleShader(compiled.c_str(), static_cast<UINT>(compiled.size()), nullptr, nullptr, 0, &pShader,
                            &pErrors);
  }
  // Kept before the result is looked at, so a source that fails to build is listed too.
  m_shaderSources.push_back(compiled);
  // A success code without a buffer counts as failure. Warnings of a successful build are
  // discarded with their buffer.
  if (SUCCEEDED(hr) && pShader) {
    if (pErrors) pErrors->Release();
    return pShader;
  }
  std::string messages;
  if (pErrors) {
    // The buffer's size can include the terminating zero, which would otherwise end up inside the
    // report; the loop strips it.
    messages.assign(static_cast<const char*>(pErrors->GetBufferPointer()), pErrors->GetBufferSize());
    while (!messages.empty() && messages.back() == '\0') messages.pop_back();
    pErrors->Release();
  }
  if (pShader) pShader->Release();
  // Without any text the result code has to explain the failure, and E_FAIL stands in when the
  // call reported success but gave no shader.
  if (messages.empty()) messages = DXGetErrorStringA(FAILED(hr) ? hr : E_FAIL);
  // Uses the text that was really compiled, because the compiler's line numbers count the
  // generated declarations too.
  std::string report = FormatShaderErrors(messages, compiled);
  // Room for the message's own words: a longer text would be dropped whole by the formatter.
  if (report.size() > 3900) report.resize(3900);
  AddMessage(FormatString(bVertex ? "Error in vertex shader: %s\n" : "Error in pixel shader: \n%s\n", report.c_str()));
  return nullptr;
}

void EffectFileReader::ReadVertexShaderCode(const TiXmlElement& code) {
  ID3DXBuffer* pCode = BuildShaderCode(code, true);
  // A text that does not compile costs only this shader; from here on a refusal by the device
  // throws and costs the technique.
  if (!pCode) return;
  IDirect3DDevice9* pDevice = CStateManager::Instance()->GetDevice();
  const std::string effectName = m_pEffect->GetName();
  // The device would take the end marker alone, or read past a list never ended: neither is a
  // declaration a mesh can be drawn with.
  IDirect3DVertexDeclaration9* pDeclaration = nullptr;
  // Starts as a failure, so a missing device or an empty declaration takes the same path as a
  // refusal.
  HRESULT hr = D3DERR_INVALIDCALL;
  if (pDevice && m_declaration.size() > 1) hr = pDevice->CreateVertexDeclaration(m_declaration.data(), &pDeclaration);
  if (FAILED(hr)) {
    // Plain pointers are not released by the throw, so each exit has to give back what was created
    // so far.
    pCode->Release();
    AddMessage(FormatString("Effect %s: Failed to create vertex declaration: %s\n", effectName.c_str(),
                            DXGetErrorStringA(hr)));
    throw ErrorVertexShaderLoading();
  }
  IDirect3DVertexShader9* pShader = nullptr;
  // A null device has already left through the branch above, so pDevice needs no second test.
  hr = pDevice->CreateVertexShader(static_cast<const DWORD*>(pCode->GetBufferPointer()), &pShader);
  // Direct3D copies the byte code when it creates the shader, so the buffer can go whatever the
  // result.
  pCode->Release();
  if (FAILED(hr)) {
    pDeclaration->Release();
    AddMessage(FormatString("Effect %s: Failed to create vertex shader: %s\n", effectName.c_str(),
                            DXGetErrorStringA(hr)));
    throw ErrorVertexShaderLoading();
  }
  EffectVariablePtr pCondition = ResolveMatch();
  // The references from creation are still held here and are given up at the end of the method, so
  // the pass has to have its own by then.
  m_pass.AddVertexShader(pShader, pDeclaration, pCondition ? m_match.m_nValue : 0, pCondition);
  m_pass.SetStreamNeeds(m_semantics);
  if (!m_shaderName.empty()) {
    // The table keeps references of its own, so a link never reaches a shader whose technique
    // was dropped.
    auto found = m_namedVertexShaders.find(m_shaderName);
    // A repeated name replaces the earlier shader, whose two table references must be given back
    // before the entry is overwritten.
    if (found != m_namedVertexShaders.end()) {
      found->second.m_pShader->Release();
      found->second.m_pDeclaration->Release();
    }
    // Taken before the creation references are released below, so the objects never lose their
    // last reference in between.
    pShader->AddRef();
    pDeclaration->AddRef();
    m_namedVertexShaders[m_shaderName] = {pShader, pDeclaration, m_semantics};
  }
  // Gives back the creation references, which are held whether or not the shader has a name.
  pShader->Release();
  pDeclaration->Release();
}

void EffectFileReader::ReadPixelShaderCode(const TiXmlElement& code) {
  ID3DXBuffer* pCode = BuildShaderCode(code, false);
  if (!pCode) return;
  IDirect3DDevice9* pDevice = CStateManager::Instance()->GetDevice();
  IDirect3DPixelShader9* pShader = nullptr;
  HRESULT hr = D3DERR_INVALIDCALL;
  // As for vertex shaders, hr stays a failure without a device, and the code buffer is released
  // before the result is tested.
  if (pDevice) hr = pDevice->CreatePixelShader(static_cast<const DWORD*>(pCode->GetBufferPointer()), &pShader);
  pCode->Release();
  if (FAILED(hr)) {
    AddMessage(FormatString("Effect %s: Failed to create pixel shader: %s\n", m_pEffect->GetName().c_str(),
                            DXGetErrorStringA(hr)));
    throw ErrorPixelShaderLoading();
  }
  // Resolved only after the device accepted the shader, so a refused one leaves the variable's
  // value alone.
  EffectVariablePtr pCondition = ResolveMatch();
  m_pass.AddPixelShader(pShader, pCondition ? m_match.m_nValue : 0, pCondition);
  if (!m_shaderName.empty()) {
    auto found = m_namedPixelShaders.find(m_shaderName);
    // The old shader's table reference goes first; passes that were given that shader are not
    // changed by the new name.
    if (found != m_namedPixelShaders.end()) found->second->Release();
    pShader->AddRef();
    m_namedPixelShaders[m_shaderName] = pShader;
  }
  pShader->Release();
}

// --- HLSL source ---

std::string EffectFileReader::DeclareConstants(const std::vector<ConstantDeclaration>& declarations) {
  std::string text;
  for (const ConstantDeclaration& d : declarations) {
    const char* hlsl;
    uint32_t elements;
    HlslType(d.m_type, d.m_nCount, hlsl, elements);
    // A MatrixArray4x3 named Bones at register 4 with a stored count of 60 becomes "float4x3
    // Bones[20] : register(c4);". A count of 0 or 1 is declared without brackets.
    text += elements > 1 ? FormatString("%s %s[%u] : register(c%u);\n", hlsl, d.m_name.c_str(), elements, d.m_nRegister)
                         : FormatString("%s %s : register(c%u);\n", hlsl, d.m_name.c_str(), d.m_nRegister);
  }
  return text;
}

std::string EffectFileReader::BuildVertexShaderSource(const std::string& code) const {
  return DeclareConstants(m_vertexDeclarations) + code;
}

std::string EffectFileReader::BuildPixelShaderSource(const std::string& code) const {
  std::string text;
  // The texture stage is the sampler register: a texture Diffuse bound at stage 0 gives "sampler
  // Diffuse : register(s0);". Bindings must be read before the Code element to be declared.
  for (const TextureBinding& b : m_textureBindings)
    text += FormatString("sampler %s : register(s%u);\n", b.m_name.c_str(), b.m_nStage);
  return text + "\n" + DeclareConstants(m_pixelDeclarations) + "\n" + code;
}
