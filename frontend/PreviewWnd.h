#pragma once
// The preview mode: a child window over the control panel's little preview area that shows the
// screensaver file's still picture (resource "JPEGFILE" 150) stretched to it, until the area's
// window is destroyed.

#include "Platform/Atl.h"
#include "Platform/Memory.h"
#include "Platform/OlePicture.h"

// WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN
class CPreviewWnd : public ATL::CWindowImpl<CPreviewWnd, ATL::CWindow, ATL::CWinTraits<1442840576, 0>> {
 public:
  CPreviewWnd() = default;
  // Releases the picture.
  ~CPreviewWnd() override;
  CPreviewWnd(const CPreviewWnd&) = delete;
  CPreviewWnd& operator=(const CPreviewWnd&) = delete;

  BEGIN_MSG_MAP(CPreviewWnd)
    MESSAGE_HANDLER(WM_PAINT, OnPaint)
    MESSAGE_HANDLER(WM_DESTROY, OnDestroy)
  END_MSG_MAP()

  // Loads the picture resource; without it the window stays unpainted.
  void LoadPicture();
  // The picture decoded from the bytes of a movable block, which it takes over (freed with
  // the stream on every path); null when they are no picture.
  static IPicture* LoadPictureFromBlock(HGLOBAL hBlock);
  // Whether a picture was loaded.
  bool HasPicture() const { return m_pPicture != nullptr; }

 private:
  LRESULT OnPaint(UINT, WPARAM, LPARAM, BOOL& bHandled);
  LRESULT OnDestroy(UINT, WPARAM, LPARAM, BOOL& bHandled);

  IPicture* m_pPicture = nullptr;
  OLE_XSIZE_HIMETRIC m_hmWidth = 0;
  OLE_YSIZE_HIMETRIC m_hmHeight = 0;
};

// Covers the parent's client area with the preview window and runs its message loop until the
// window is destroyed; 0.
int RunPreview(HWND hParent);
