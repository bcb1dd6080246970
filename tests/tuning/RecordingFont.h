#pragma once
// A font double for the panel's drawing: every character is 10 pixels wide at scale 1 and the
// line 20 high; it records the texts and rectangles it is given, in order.

#include <string>
#include <vector>

#include "Utils/Tuning/TuningControl.h"

struct RecordingFont final : TuningControl::CPanelFont {
  struct Text {
    std::string text;
    float x, y;
    D3DXCOLOR colour;
    float scale;
  };
  struct Rect {
    int left, top, right, bottom;
    D3DXCOLOR colour;
  };
  static constexpr float kCharWidth = 10;
  static constexpr int kLineHeight = 20;

  float AddText(const std::string& text, float x, float y, const D3DXCOLOR& colour, float scale) override {
    texts.push_back({text, x, y, colour, scale});
    return static_cast<float>(text.size()) * kCharWidth * scale;
  }
  void DrawRect(int left, int top, int right, int bottom, const D3DXCOLOR& colour) override {
    rects.push_back({left, top, right, bottom, colour});
  }
  int GetLineHeight() const override { return kLineHeight; }

  std::vector<Text> texts;
  std::vector<Rect> rects;
};
