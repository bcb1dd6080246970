/*
 * Serves facts about the display adapters as a tree of named containers and text properties behind
 * COM interfaces. A static initializer registers the factory; a client then calls Initialize,
 * which takes a snapshot of the video controllers, and GetRootContainer, which fails until a
 * snapshot exists. The container objects are thin reference-counted views that share ownership of
 * the snapshot's nodes, so they stay valid after the provider is released or initialized again.
 */
#include "Platform/DxDiag.h"
#include "Platform/Wmi.h"

#include <atomic>
#include <cwchar>
#include <memory>
#include <string>
#include <utility>
#include <vector>

const CLSID CLSID_DxDiagProvider = {0xA65B8071, 0x3BFE, 0x4213, {0x9A, 0x5B, 0x49, 0x1D, 0xA4, 0x46, 0x1C, 0xA7}};
const IID IID_IDxDiagProvider = {0x9C6B4CB0, 0x23F8, 0x49CC, {0xA3, 0xED, 0x45, 0xA5, 0x50, 0x00, 0xA6, 0xD2}};
const IID IID_IDxDiagContainer = {0x7D0F462F, 0x4064, 0x4862, {0xBC, 0x7F, 0x93, 0x3E, 0x50, 0x58, 0xC1, 0x0F}};

namespace {

const IID kIUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

// Children and properties keep insertion order, which the index-based enumeration exposes; lookups
// by name scan from the front.
struct Node {
  std::vector<std::pair<std::wstring, std::shared_ptr<Node>>> children;
  std::vector<std::pair<std::wstring, std::wstring>> properties;  // all text
};

// Widens each byte on its own without decoding, which is exact for ASCII.
std::wstring Widen(const std::string& text) { return std::wstring(text.begin(), text.end()); }

std::shared_ptr<Node> GatherTree() {
  auto devices = std::make_shared<Node>();
  const std::vector<platform::VideoController> controllers = platform::VideoControllers();
  for (std::size_t i = 0; i < controllers.size(); ++i) {
    auto device = std::make_shared<Node>();
    device->properties.emplace_back(L"szKeyDeviceID", Widen(controllers[i].PNPDeviceID));
    // Bytes become whole mebibytes, rounded down: 536870912 >> 20 gives "512 MB". Zero means the
    // size is unknown.
    device->properties.emplace_back(
        L"szDisplayMemoryEnglish",
        controllers[i].AdapterRAM ? std::to_wstring(controllers[i].AdapterRAM >> 20) + L" MB" : L"n/a");
    devices->children.emplace_back(std::to_wstring(i), device);
  }
  auto root = std::make_shared<Node>();
  root->children.emplace_back(L"DxDiag_DisplayDevices", devices);
  return root;
}

// chars counts the terminator too, so a 13-character name needs 14. A short buffer is left
// untouched, not filled with a truncated name.
HRESULT CopyName(const std::wstring& name, LPWSTR out, DWORD chars) {
  if (!out) return E_INVALIDARG;
  if (name.size() + 1 > chars) return DXDIAG_E_INSUFFICIENT_BUFFER;
  std::wmemcpy(out, name.c_str(), name.size() + 1);
  return S_OK;
}

template <class Interface>
class Counted : public Interface {
 public:
  ULONG AddRef() override { return ++m_references; }
  // Works from the decremented value, not a second read of the count: another thread may delete
  // the object as soon as this reference is gone.
  ULONG Release() override {
    const ULONG left = --m_references;
    if (left == 0) delete this;
    return left;
  }

 protected:
  // Success adds a reference that the caller must release; an unsupported id nulls the out
  // pointer.
  HRESULT Hand(REFIID iid, REFIID own, void** object) {
    if (!object) return E_POINTER;
    if (IsEqualGUID(iid, kIUnknown) || IsEqualGUID(iid, own)) {
      *object = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  // Virtual so that the delete in Release also destroys the derived class's members.
  virtual ~Counted() = default;

 private:
  std::atomic<ULONG> m_references{1};
};

class Container final : public Counted<IDxDiagContainer> {
 public:
  explicit Container(std::shared_ptr<Node> node) : m_node(std::move(node)) {}
  HRESULT QueryInterface(REFIID iid, void** object) override { return Hand(iid, IID_IDxDiagContainer, object); }
  HRESULT GetNumberOfChildContainers(DWORD* count) override {
    if (!count) return E_INVALIDARG;
    *count = static_cast<DWORD>(m_node->children.size());
    return S_OK;
  }
  HRESULT EnumChildContainerNames(DWORD index, LPWSTR name, DWORD chars) override {
    if (index >= m_node->children.size()) return E_INVALIDARG;
    return CopyName(m_node->children[index].first, name, chars);
  }
  // Each successful call makes a new wrapper with its own count, even for the same name.
  HRESULT GetChildContainer(LPCWSTR name, IDxDiagContainer** child) override {
    if (!name || !child) return E_INVALIDARG;
    *child = nullptr;
    for (const auto& [childName, node] : m_node->children)
      if (childName == name) {
        *child = new Container(node);
        return S_OK;
      }
    return E_INVALIDARG;
  }
  HRESULT GetNumberOfProps(DWORD* count) override {
    if (!count) return E_INVALIDARG;
    *count = static_cast<DWORD>(m_node->properties.size());
    return S_OK;
  }
  HRESULT EnumPropNames(DWORD index, LPWSTR name, DWORD chars) override {
    if (index >= m_node->properties.size()) return E_INVALIDARG;
    return CopyName(m_node->properties[index].first, name, chars);
  }
  HRESULT GetProp(LPCWSTR name, VARIANT* value) override {
    if (!name || !value) return E_INVALIDARG;
    // Frees what the variant held, so the caller must have initialized it. It stays empty if the
    // name is not found.
    VariantClear(value);
    for (const auto& [propertyName, text] : m_node->properties)
      if (propertyName == name) {
        value->bstrVal = SysAllocString(text.c_str());
        if (!value->bstrVal) return E_OUTOFMEMORY;
        // Set only once the allocation has succeeded, so running out of memory leaves an empty
        // variant.
        value->vt = VT_BSTR;
        return S_OK;
      }
    return E_INVALIDARG;
  }

 private:
  std::shared_ptr<Node> m_node;
};

class Provider final : public Counted<IDxDiagProvider> {
 public:
  HRESULT QueryInterface(REFIID iid, void** object) override { return Hand(iid, IID_IDxDiagProvider, object); }
  HRESULT Initialize(DXDIAG_INIT_PARAMS* params) override {
    if (!params || params->dwSize != sizeof(DXDIAG_INIT_PARAMS) ||
        params->dwDxDiagHeaderVersion != DXDIAG_DX9_SDK_VERSION)
      return E_INVALIDARG;
    // A repeated call replaces the tree; containers handed out earlier keep the old one alive.
    m_root = GatherTree();
    return S_OK;
  }
  HRESULT GetRootContainer(IDxDiagContainer** root) override {
    if (!root) return E_INVALIDARG;
    *root = nullptr;
    if (!m_root) return CO_E_NOTINITIALIZED;
    *root = new Container(m_root);
    return S_OK;
  }

 private:
  std::shared_ptr<Node> m_root;  // gathered at Initialize
};

HRESULT MakeProvider(REFIID iid, void** out) {
  auto* provider = new Provider;
  const HRESULT hr = provider->QueryInterface(iid, out);
  // Drops the reference from construction: the caller is left as sole owner, or the object is
  // deleted if the interface was refused.
  provider->Release();
  return hr;
}

const bool g_registered = platform::RegisterComClass(CLSID_DxDiagProvider, &MakeProvider);

}  // namespace
