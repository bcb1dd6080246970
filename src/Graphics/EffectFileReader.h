#pragma once
// Reads one effect definition (XML) into an Effect: techniques of passes that set texture-stage,
// sampler and render states, textures, transforms, shader constants and shaders (HLSL or
// assembly, a vertex shader with its declaration). Lenient: what it cannot use costs that one
// element and a message; only a shader or declaration the device refuses costs the technique.
// Element names are matched case-insensitively, attribute names exactly. Texts follow TinyXML's
// defaults: runs of white space in plain text shrink to one blank, so shader code that needs its
// lines (assembly, HLSL with // comments) is written as CDATA. One reader per text.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "Graphics/Effect.h"

class TiXmlElement;
struct ID3DXBuffer;

// Thrown (by value, carrying nothing) when the device refuses a shader or declaration; the
// message is already in the reader's list. The technique reader catches it and drops the technique.
class ErrorShaderLoading {};
class ErrorVertexShaderLoading : public ErrorShaderLoading {};
class ErrorPixelShaderLoading : public ErrorShaderLoading {};

class EffectFileReader {
 public:
  EffectFileReader() = default;
  ~EffectFileReader();
  EffectFileReader(const EffectFileReader&) = delete;
  EffectFileReader& operator=(const EffectFileReader&) = delete;

  // Parses length bytes (no terminating zero needed) with TinyXML and reads every top-level
  // Effect element into effect. A document that does not parse is read as far as it was built.
  void Read(const char* pText, size_t length, Effect& effect);
  // The messages, in the order they arose; the caller prints each with a line feed.
  const std::vector<std::string>& GetMessages() const { return m_messages; }
  void AddMessage(const std::string& text) { m_messages.push_back(text); }
  // The texts handed to the compiler or assembler, one per Code element that had text, in order.
  const std::vector<std::string>& GetShaderSources() const { return m_shaderSources; }

  // Adds (text, Type attribute or "") to the effect's conditions for each Texture child with text.
  static void ReadCondition(const TiXmlElement& condition, Effect& effect);

  // Builds the text compiled for an HLSL vertex shader: the register declarations of the pass's
  // vertex constants bound so far, then the code.
  std::string BuildVertexShaderSource(const std::string& code) const;
  // The same for a pixel shader: a sampler per texture binding so far, a line feed, the pixel
  // constants' declarations, a line feed, the code.
  std::string BuildPixelShaderSource(const std::string& code) const;

 private:
  struct ConstantDeclaration {
    uint32_t m_nRegister;
    std::string m_type;  // as written
    std::string m_name;
    uint32_t m_nCount;  // ArraySize; 3 x ArraySize for MatrixArray4x3
  };
  struct TextureBinding {
    uint32_t m_nStage;
    std::string m_name;
  };
  struct NamedVertexShader {
    IDirect3DVertexShader9* m_pShader;            // one reference of the table's own
    IDirect3DVertexDeclaration9* m_pDeclaration;  // one reference of the table's own
    std::vector<std::string> m_semantics;
  };
  struct MatchCondition {
    bool m_bSet = false;
    std::string m_variable;
    int32_t m_nValue = 0;
    int32_t m_nDefault = -1;  // negative: none
  };

  void ReadDocument(const TiXmlElement* pFirst);
  void ReadEffect(const TiXmlElement& element);
  void ReadTechnique(const TiXmlElement& element);
  void ReadPass(const TiXmlElement& element);
  void ReadStage(const TiXmlElement& element, uint32_t stage);
  void ReadTextureStageState(const TiXmlElement& element, uint32_t stage);
  void ReadSamplerState(const TiXmlElement& element, uint32_t stage);
  void ReadTexture(const TiXmlElement& element, uint32_t stage);
  void ReadRenderState(const TiXmlElement& element);
  void ReadTransform(const TiXmlElement& element);

  void ReadShaderConstant(const TiXmlElement& element, bool bVertex);
  void ReadVertexShaderConstant(const TiXmlElement& element) { ReadShaderConstant(element, true); }
  void ReadPixelShaderConstant(const TiXmlElement& element) { ReadShaderConstant(element, false); }
  void ReadVertexShader(const TiXmlElement& element);
  void ReadPixelShader(const TiXmlElement& element);
  void ReadShaderMatch(const TiXmlElement& element);
  void ReadDeclaration(const TiXmlElement& element);
  void ReadStream(const TiXmlElement& element);
  void ReadDeclarationRegister(const TiXmlElement& element);
  void ReadVertexShaderCode(const TiXmlElement& element);
  void ReadPixelShaderCode(const TiXmlElement& element);

  // The technique's variable for a "Variable:" reference, its use recorded for the current pass.
  EffectVariablePtr UseVariable(const std::string& name);
  // The condition variable of a choice made now (null without a Match); applies the default.
  EffectVariablePtr ResolveMatch();
  // Compiles (HLSL) or assembles the Code element's text; null after adding the message.
  ID3DXBuffer* BuildShaderCode(const TiXmlElement& code, bool bVertex);
  static std::string DeclareConstants(const std::vector<ConstantDeclaration>& declarations);
  // Whether the element has the attribute; without it, a message naming both.
  bool Require(const TiXmlElement& element, const char* attribute);

  std::vector<std::string> m_messages;
  std::vector<std::string> m_shaderSources;
  Effect* m_pEffect = nullptr;  // not owned
  Technique m_technique;
  Pass m_pass;
  uint32_t m_nPassIndex = 0;

  // Shader reading. The declaration stays current across passes and techniques.
  std::vector<D3DVERTEXELEMENT9> m_declaration;  // ended by the end marker once one was read
  std::vector<std::string> m_semantics;          // as written, in element order
  std::map<uint8_t, uint8_t> m_usageCounts;
  uint16_t m_nStream = 0;
  uint16_t m_nOffset = 0;
  std::string m_shaderName;
  MatchCondition m_match;
  int32_t m_nNextVertexRegister = 0;
  int32_t m_nNextPixelRegister = 0;
  std::vector<ConstantDeclaration> m_vertexDeclarations;
  std::vector<ConstantDeclaration> m_pixelDeclarations;
  std::vector<TextureBinding> m_textureBindings;
  std::map<std::string, NamedVertexShader> m_namedVertexShaders;
  std::map<std::string, IDirect3DPixelShader9*> m_namedPixelShaders;  // one reference each
};

// The text of the element's first child node when that is text (CDATA too), else "".
std::string GetElementText(const TiXmlElement& element);
// True, with the name (the text after the first nine characters, unchanged), when the text
// begins with "Variable:" in any case.
bool IsVariableReference(const std::string& text, std::string* pName);
// The constant kind of a Type text (case ignored); on a miss 0 and the expected text.
uint32_t ParseConstantType(const std::string& text, std::string& expected);
// Reads "(%f, %f, %f, %f)" into the variable's Float4 value; false unless four numbers were read.
bool ParseVector4(const std::string& text, EffectVariable& variable);
// Declaration register types and semantics (case ignored); on a miss 0 and all names.
uint32_t FindDeclarationType(const std::string& text, std::string& expected);
uint32_t FindDeclarationUsage(const std::string& text, std::string& expected);
// The compiler's messages, each (line,column) one followed by that line of the compiled text and
// a caret under the column. A line outside the text shows no source line; without any
// (line,column) message the compiler's text is given as it came.
std::string FormatShaderErrors(const std::string& messages, const std::string& source);
