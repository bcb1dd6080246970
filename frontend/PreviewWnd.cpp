/*
 * Shows a still picture from the program's resources in a child window. RunPreview creates the
 * window, has LoadPicture decode the resource into m_pPicture, and runs the message loop; OnPaint
 * stretches the picture over the client area. OnDestroy posts the quit message, without which the
 * loop would outlive the window.
 */
#include "PreviewWnd.h"

#include <cstring>

#include "FrontendMain.h"
#include "Platform/Resources.h"

CPreviewWnd::~CPreviewWnd() {
  if (m_pPicture) m_pPicture->Release();
}

IPicture* CPreviewWnd::LoadPictureFromBlock(HGLOBAL hBlock) {
  IStream* pStream = nullptr;
  if (FAILED(CreateStreamOnHGlobal(hBlock, TRUE, &pStream))) {
    // No stream exists to own the block yet, so it is freed by hand; once created with TRUE, the
    // stream frees it.
    GlobalFree(hBlock);
    return nullptr;
  }
  IPicture* pPicture = nullptr;
  if (FAILED(OleLoadPicture(pStream, static_cast<LONG>(GlobalSize(hBlock)), FALSE, IID_IPicture,
                            reinterpret_cast<void**>(&pPicture))))
    pPicture = nullptr;
  // Released on failure too: the stream holds the block, which goes with it.
  pStream->Release();
  return pPicture;
}

void CPreviewWnd::LoadPicture() {
  HRSRC hInfo = FindResourceA(nullptr, MAKEINTRESOURCEA(150), "JPEGFILE");
  if (!hInfo) return;
  HGLOBAL hResource = LoadResource(nullptr, hInfo);
  const DWORD dwSize = SizeofResource(nullptr, hInfo);
  if (!hResource || dwSize == 0) return;
  // The stream needs a movable global block, which resource memory is not, so the bytes are
  // copied.
  HGLOBAL hBlock = GlobalAlloc(GMEM_MOVEABLE, dwSize);
  if (!hBlock) {
    FreeResource(hResource);
    return;
  }
  const void* pSource = LockResource(hResource);
  void* pTarget = GlobalLock(hBlock);
  if (pSource && pTarget) std::memcpy(pTarget, pSource, dwSize);
  GlobalUnlock(hBlock);
  FreeResource(hResource);
  if (!pSource || !pTarget) {
    GlobalFree(hBlock);
    return;
  }
  m_pPicture = LoadPictureFromBlock(hBlock);
  if (m_pPicture) {
    m_pPicture->get_Width(&m_hmWidth);
    m_pPicture->get_Height(&m_hmHeight);
  }
}

LRESULT CPreviewWnd::OnPaint(UINT, WPARAM, LPARAM, BOOL&) {
  PAINTSTRUCT paint;
  HDC hDC = BeginPaint(m_hWnd, &paint);
  if (m_pPicture) {
    RECT rc;
    GetClientRect(&rc);
    // The picture's coordinates are in HIMETRIC units with y running upwards. The source therefore
    // starts at the full height and has a negative height; otherwise the picture would come out
    // upside down.
    m_pPicture->Render(hDC, 0, 0, rc.right - rc.left, rc.bottom - rc.top, 0, m_hmHeight, m_hmWidth, -m_hmHeight,
                       nullptr);
  }
  EndPaint(m_hWnd, &paint);
  return 0;
}

LRESULT CPreviewWnd::OnDestroy(UINT, WPARAM, LPARAM, BOOL&) {
  PostQuitMessage(0);
  return 0;
}

int RunPreview(HWND hParent) {
  WTL::CMessageLoop loop;
  _Module.AddMessageLoop(&loop);
  RECT rc{};
  ::GetClientRect(hParent, &rc);
  AdjustWindowRect(&rc, WS_CHILD | WS_VISIBLE, FALSE);
  static CPreviewWnd preview;
  if (preview.Create(hParent, rc, "", WS_CHILD | WS_VISIBLE, 0, 0U)) {
    preview.LoadPicture();
    preview.ShowWindow(SW_SHOW);
    loop.Run();
  }
  _Module.RemoveMessageLoop();
  return 0;
}
