/*
 * Saves a mesh's tangent data as two files in the Tangents folder and reads the remap half back
 * through the storage. The remap file holds the remap list and the index list, each led by its
 * length, and the other file holds the raw tangent frames. Writing first checks that lists, frames
 * and names agree, and reading replaces the mesh's lists only after the bytes have parsed. A last
 * method prepares tangents on demand for materials that need them.
 */
#include "Graphics/Material.h"
#include "Platform/Files.h"
#include "Platform/Stdio.h"
#include "Scene/Mesh.h"
#include "Storage/MetaStorage.h"
#include "Storage/TangentCacheStorage.h"
#include "Utils/Log.h"

#include <cstdio>
#include <string>

namespace {

constexpr std::size_t kPathBuffer = 1024;  // paths longer than this less one are not written
constexpr std::uint32_t kFrameBytes = 32;
constexpr std::uint32_t kMaxVertices = 65536;  // what 16-bit indices reach

bool WriteWords(std::FILE* pFile, const std::vector<std::uint32_t>& words) {
  // Each list is led by its 32-bit length, so a remap of 4 and an index list of 6 words make 4 +
  // 16 + 4 + 24 = 48 bytes. An empty list writes just its zero length.
  const std::uint32_t count = static_cast<std::uint32_t>(words.size());
  return std::fwrite(&count, 4, 1, pFile) == 1 && std::fwrite(words.data(), 4, words.size(), pFile) == words.size();
}

}  // namespace

void Mesh::WriteTangentRemap(const char* path) const {
  std::FILE* pFile = std::fopen(path, "wb");
  if (!pFile) return;
  // The index list follows only if the remap was written whole, as a reader could not find its
  // start otherwise.
  if (WriteWords(pFile, m_remap)) WriteWords(pFile, m_indexList);
  std::fclose(pFile);
}

void Mesh::WriteTangentCache(BYTE set) {
  const bool alternate = set != 0;
  CManagedVertexBuffer* pFrames = TangentStream(alternate);
  if (m_indexList.empty() || m_remap.empty()) return;
  const std::string remapName = TangentCacheName(alternate, false), framesName = TangentCacheName(alternate, true);
  const std::string remapPath = "Tangents\\" + remapName, framesPath = "Tangents\\" + framesName;
  const char* why = nullptr;
  // The null test has to come first, because a later branch asks pFrames for its size. The first
  // reason found is the one logged. The product is formed in 64 bits so that a large vertex count
  // cannot wrap; 100 vertices need 3200 bytes.
  if (!pFrames) why = "the set has no tangent frames";
  else if (m_remap.size() > kMaxVertices) why = "more vertices than 16-bit indices reach";
  else if (m_remap.size() != m_nVertexCount || pFrames->GetSize() < std::uint64_t(m_nVertexCount) * kFrameBytes)
    why = "lists and frames do not match the vertex count";
  else if (!Storage::IsTangentCacheName(remapName) || !Storage::IsTangentCacheName(framesName))
    why = "the object's name cannot be a cache file's";
  else if (framesPath.size() >= kPathBuffer || remapPath.size() >= kPathBuffer)
    why = "the path is too long";
  if (why) {
    CLog::Print(GetMainLog(), "Tangent cache of %s: %s, not written\n", BufferName().c_str(), why);
    return;
  }

  CreateDirectoryA("Tangents", nullptr);  // an existing folder is fine
  WriteTangentRemap(remapPath.c_str());
  std::FILE* pFile = std::fopen(framesPath.c_str(), "wb");
  if (!pFile) return;
  if (m_nVertexCount) std::fwrite(pFrames->Lock(false), kFrameBytes, m_nVertexCount, pFile);
  std::fclose(pFile);
}

bool Mesh::ReadTangentRemap(const char* name) {
  Storage::CMetaStorage& storage = Storage::GetMainStorage();
  Storage::IStorageFile* pFile = storage.Open(name);
  if (!pFile) return false;
  // The file is read whole into memory, so it can be closed before parsing.
  std::vector<std::uint8_t> bytes(pFile->GetSize());
  if (!bytes.empty()) pFile->Read(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
  storage.Close(pFile);
  std::vector<std::uint32_t> remap, indexList;
  // Parsing goes into local lists and returns null on success or the reason for refusal, so a bad
  // file leaves the mesh as it was.
  if (const char* why = ParseTangentRemap(bytes, remap, indexList)) {
    CLog::Print(GetMainLog(), "Tangent remap %s: %s, not read\n", name, why);
    return false;
  }
  m_remap = std::move(remap);
  m_indexList = std::move(indexList);
  // The remap has one entry per vertex, so its length sets the vertex count that WriteTangentCache
  // compares against.
  m_nVertexCount = static_cast<std::uint32_t>(m_remap.size());
  m_bRemapReadByName = true;
  return true;
}

void Mesh::EnsureTangentSpace() {
  // One existing set, of either kind, is enough to leave the mesh alone.
  if (m_pTangentBuffer || m_pAlternateTangentBuffer || !m_pMaterial) return;
  // A changed material is prepared before it is asked whether it needs tangents.
  if (m_pMaterial->m_bDirty) m_pMaterial->Prepare();
  if (m_pMaterial->NeedsTangents()) PrepareTangentSpace();
}
