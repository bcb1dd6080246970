#pragma once
// What the effect tests share: a storage of named texts in memory that counts its opens, a
// recording device behind a FaultDevice with the state cache on it, the log since a mark
// without time stamps, and definition text helpers.

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "D3DApplication/StateManager.h"
#include "FaultDevice.h"
#include "LogSince.h"
#include "Platform/D3D9Testing.h"
#include "RecordingDevices.h"
#include "Storage/Storage.h"
#include "Utils/Log.h"

// Assets held as texts; names matched case-insensitively as the storages do.
class MemoryStorage : public Storage::IStorage {
 public:
  class File : public Storage::IStorageFile {
   public:
    explicit File(std::string bytes) : m_bytes(std::move(bytes)) {}
    uint32_t GetSize() override { return static_cast<uint32_t>(m_bytes.size()); }
    void Read(void* pDest, uint32_t count) override {
      count = std::min<uint32_t>(count, GetSize() - m_position);
      std::memcpy(pDest, m_bytes.data() + m_position, count);
      m_position += count;
    }
    uint32_t Tell() override { return m_position; }
    void Seek(uint32_t position) override { m_position = std::min(position, GetSize()); }
    const void* GetData(uint32_t) override { return m_bytes.data() + m_position; }
    void ReleaseData() override {}

   private:
    std::string m_bytes;
    uint32_t m_position = 0;
  };

  void Add(const std::string& name, const std::string& text) { m_files.emplace_back(name, text); }
  Storage::IStorageFile* Open(const std::string& name) override {
    for (const auto& [n, text] : m_files)
      if (!strcasecmp(n.c_str(), name.c_str())) {
        ++opens[n];
        ++m_open;
        return new File(text);
      }
    return nullptr;
  }
  void Close(Storage::IStorageFile* pFile) override {
    if (!pFile) return;
    --m_open;
    delete pFile;
  }
  bool List(const std::string& pattern, std::vector<std::string>* pNames) override {
    const std::regex e(pattern, std::regex::ECMAScript | std::regex::icase);
    bool any = false;
    for (const auto& [n, text] : m_files)
      if (std::regex_match(n, e)) {
        any = true;
        if (pNames) pNames->push_back(n);
      }
    return any;
  }
  // Files handed out and not given back.
  int OpenFiles() const { return m_open; }

  std::map<std::string, int> opens;  // name -> times opened

 private:
  std::vector<std::pair<std::string, std::string>> m_files;  // in listing order
  int m_open = 0;
};

// A recording device (through a FaultDevice) that the state cache and the effect reader use.
struct EffectDeviceFixture : ::testing::Test {
  void SetUp() override { OpenDevice(); }
  void TearDown() override { CloseDevice(); }

  void OpenDevice() {
    d3d = platform::Direct3DCreate9Recording();
    IDirect3DDevice9* recording = nullptr;
    ASSERT_NO_FATAL_FAILURE(fbtest::CreateRecordingDevice(d3d, fbtest::RecordingParameters(64, 64, false), &recording));
    device = new FaultDevice(recording);
    sm = CStateManager::Instance();
    sm->Initialise(device);
    logMark = GetMainLog().GetText().size();
  }
  void CloseDevice() {
    if (!device) return;
    device->Release();
    device = nullptr;
    d3d->Release();
  }

  // What was logged since the last call (or the fixture's start), without the time stamps.
  std::string Logged() { return TakeLogSince(logMark); }

  // Draws one triangle from memory and returns what the device saw; without a declaration or
  // FVF bound it binds positions only.
  platform::RecordedCall Draw() {
    static const float vertices[3][8] = {};
    IDirect3DVertexDeclaration9* pDeclaration = nullptr;
    DWORD fvf = 0;
    device->GetVertexDeclaration(&pDeclaration);
    device->GetFVF(&fvf);
    if (pDeclaration)
      pDeclaration->Release();
    else if (!fvf)
      device->SetFVF(D3DFVF_XYZ);
    platform::ClearRecordedCalls(device->inner);
    EXPECT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, vertices, sizeof vertices[0]), D3D_OK);
    const auto* calls = platform::RecordedCalls(device->inner);
    if (calls->empty()) {
      ADD_FAILURE() << "no draw recorded";
      return {};
    }
    return calls->back();
  }

  IDirect3D9* d3d = nullptr;
  FaultDevice* device = nullptr;
  CStateManager* sm = nullptr;
  size_t logMark = 0;
};

// A definition of one technique of one pass around the pass's body.
inline std::string OnePass(const std::string& body, const std::string& name = "Test") {
  return "<Effect><Name>" + name + "</Name><Technique><Name>T</Name><Pass>" + body + "</Pass></Technique></Effect>";
}

// Smallest shaders that compile, for passes whose shaders only have to exist.
inline const char* kVertexCode = R"(<Code Type="hlsl"><![CDATA[
float4 main(float3 p : POSITION) : POSITION { return float4(p, 1); }
]]></Code>)";
inline const char* kPixelCode = R"(<Code Type="hlsl"><![CDATA[
float4 main() : COLOR { return float4(1, 0, 0, 1); }
]]></Code>)";
inline const char* kPositionDeclaration =
    R"(<Declaration><Stream><Register Number="0" Type="FLOAT3" Semantics="Position"/></Stream></Declaration>)";

// A technique of one pass whose HLSL shaders are compiled for the given profiles.
inline std::string ShaderTechnique(const char* name, const char* vs, const char* ps) {
  return std::string("<Technique><Name>") + name + "</Name><Pass><VertexShader>" + kPositionDeclaration +
         "<Code Type=\"hlsl\" Profile=\"" + vs + "\" Entry=\"VS\">float4 VS(float3 p : POSITION) : POSITION " +
         "{ return float4(p, 1); }</Code></VertexShader><PixelShader><Code Type=\"HLSL\" Profile=\"" + ps +
         "\" Entry=\"PS\">float4 PS() : COLOR { return 1; }</Code></PixelShader></Pass></Technique>";
}
