// The panel's keys as the user types them: XTest presses keys on the test's X server, the
// window's procedure hands every WM_KEYDOWN to TuningControl::OnKeyDown, and Control and Shift
// come from the key state the messages left. Each row starts from a freshly loaded tree.

#include <gtest/gtest.h>

#include <X11/keysym.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "KeyHands.h"
#include "RecordingFont.h"
#include "Platform/Keyboard.h"
#include "Platform/Messages.h"
#include "Platform/Time.h"
#include "Platform/Timers.h"
#include "Platform/Window.h"
#include "Platform/WindowClass.h"
#include "Platform/X11Display.h"
#include "TuningTestSupport.h"
#include "Waiting.h"

namespace {

// Lines with the root, Fog, Water and Water.Heights open:
//    0 root          5 Fog.Mode       10 [0]
//    1 Tuning        6 Fog.On         11 [1]
//    2 Fog           7 Water          12 [2]
//    3 Fog.Far       8 Water.Level    13 Water.Single
//    4 Fog.Density   9 Water.Heights  14 Sky
const std::vector<std::string> kText = {
    "Tuning.EnableDraw 1 (bool)",
    "Tuning.EnableBackground 1 (bool)",
    "Fog.Far.Distance 100 10 <0, 500> (int)",
    "Fog.Density 0.79 0.01 <0, 1> (-3)",
    "Fog.Mode 1 {NONE = 0} {EXP = 1} {LINEAR = 3}",
    "Fog.On 0 (bool)",
    "Water.Level 5 <0, 10> (int)",
    "Water.Heights[] 1; 2; 3",
    "Water.Single[] 7",
    "Sky.Haze 0.5",
    "%Fog ",
    "%Water ",
    "%Water.Heights[] ",
};

// The window procedure is a plain function, so it reaches the row's tree through this pointer. It
// does not own the tree and is set only while a row's keys are being pressed; at null, key presses
// are ignored.
TuningControl* g_pTuning = nullptr;
// This count is never reset between rows or tests, so Press compares it with the value it had at
// the start.
int g_keyUps = 0;

LRESULT CALLBACK PanelWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_KEYDOWN && g_pTuning) g_pTuning->OnKeyDown(static_cast<unsigned>(wParam));
  // Releases are counted even without a tree, since Press waits on them and not on what the panel
  // does.
  if (msg == WM_KEYUP) ++g_keyUps;
  return DefWindowProcA(hwnd, msg, wParam, lParam);
}

// Dispatches messages until ready() holds or the time runs out. The queue is emptied before each
// check, and the check comes before the deadline, so a condition met by the last batch still
// counts as success.
bool PumpUntil(const std::function<bool()>& ready) {
  const ULONGLONG end = GetTickCount64() + fbtest::kPatienceMs;
  for (;;) {
    MSG msg;
    // The null window takes messages for every window of this thread, not just the panel's.
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
    }
    if (ready()) return true;
    if (GetTickCount64() >= end) return false;
    // Input ends the wait early. The limit of 10 ms makes the loop look again even when no message
    // comes, which a condition such as the focus may need.
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
  }
}

// The values are separate bits, so both modifiers can be combined in one stroke.
enum { Ctrl = 1, Shift = 2 };

// One key press (an X key symbol), with the modifiers held around it.
struct Stroke {
  unsigned long key;
  unsigned modifiers = 0;
};

// Presses the stroke and waits until the window has seen every key go up again.
bool Press(KeyHands& hands, const Stroke& s) {
  // One release for the key and one for each modifier. With 5 seen so far, Shift + Delete waits
  // for 5 + 1 + 1 = 7.
  const int ups = g_keyUps + 1 + ((s.modifiers & Ctrl) ? 1 : 0) + ((s.modifiers & Shift) ? 1 : 0);
  // Modifiers go down before the key and up after it, so they are held when the key's own
  // WM_KEYDOWN is handled.
  if (s.modifiers & Ctrl) hands.Key(XK_Control_L, true);
  if (s.modifiers & Shift) hands.Key(XK_Shift_L, true);
  hands.Key(s.key, true);
  hands.Key(s.key, false);
  if (s.modifiers & Shift) hands.Key(XK_Shift_L, false);
  if (s.modifiers & Ctrl) hands.Key(XK_Control_L, false);
  // Releases follow the presses in the queue, so once the last one is counted the panel has
  // handled the key. Returning sooner could let the next stroke begin with a modifier still down.
  return PumpUntil([&] { return g_keyUps >= ups; });
}

// Cuts a dotted path into the names SelectPath takes: "Fog.Far.Distance" becomes Fog, Far and
// Distance.
std::vector<std::string> Split(const std::string& path) {
  std::vector<std::string> names;
  if (path.empty()) return names;
  size_t begin = 0;
  for (size_t dot; (dot = path.find('.', begin)) != std::string::npos; begin = dot + 1)
    names.push_back(path.substr(begin, dot - begin));
  // What follows the last dot, or the whole path when it has no dot.
  names.push_back(path.substr(begin));
  return names;
}

// What a row sees: the tree after its keys and the notifications they sent.
struct Panel {
  // Both members refer to locals of Run, so a Panel must not outlive the row it was made for.
  TuningControl& tuning;
  std::vector<std::pair<std::string, float>>& notified;

  // The element must exist, since the index is not checked. The key should be one from kText, as a
  // missing leaf would be created.
  float Value(const std::string& key, size_t element = 0) { return tuning.FindOrCreateLeaf(key).GetValues()[element].m_value; }
  // The text as the panel shows it, which can differ from the value: typed digits before Enter, or
  // a label's name.
  std::string Text(const std::string& key, size_t element = 0) {
    return tuning.FindOrCreateLeaf(key).GetValues()[element].ToString();
  }
  // Every visible line's path and element, from line 0.
  std::vector<std::string> Lines() {
    std::vector<std::string> lines;
    for (int i = 0; i < tuning.GetRoot().GetLineCount(); ++i) {
      TuningControl::CLineInfo line = tuning.GetRoot().GetLine(i, "");
      // Element 0 alone is ambiguous, because plain leaves report it as well. It gets a suffix
      // only when the node is an array leaf, so Water.Level stays bare while the first height
      // becomes "Water.Heights[0]". The cast to CLeaf is reached only after the type check.
      lines.push_back(line.m_element > 0 || (line.m_element == 0 && line.m_pNode->GetType() == 1 &&
                                             static_cast<TuningControl::CLeaf*>(line.m_pNode)->GetInfo().m_isArray)
                          ? line.m_path + "[" + std::to_string(line.m_element) + "]"
                          : line.m_path);
    }
    return lines;
  }
  // Joins path and element, as in "Fog.Density@0" for a plain leaf or "Fog@-1" for a branch.
  std::string Cursor() { return tuning.GetCurrentPath() + "@" + std::to_string(tuning.GetCurrentElement()); }
};

struct KeyRow {
  const char* what;
  const char* start;  // the cursor's path before the keys
  // Use -1 for a branch or an array's own line, 0 for a plain leaf, and the index for an array
  // element.
  int element;
  std::vector<Stroke> keys;
  // Called once, after the last key has been handled.
  std::function<void(Panel&)> check;
};

class TuningPanelKeys : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_NE(platform::XDisplay(), nullptr);
    WNDCLASSA wc{};
    wc.lpfnWndProc = PanelWindowProc;
    wc.lpszClassName = "TuningPanelKeys";
    // This runs before each test and the class is not unregistered afterwards, so the result is
    // not checked here; the window's creation is.
    RegisterClassA(&wc);
    m_hwnd = CreateWindowExA(0, "TuningPanelKeys", "panel", WS_POPUP | WS_VISIBLE, 0, 0, 200, 150, nullptr, nullptr,
                             nullptr, nullptr);
    ASSERT_NE(m_hwnd, nullptr);
    // The simulated keys go to whichever window has the focus, so none may be pressed before the
    // panel's window has it.
    ASSERT_TRUE(PumpUntil([&] { return GetFocus() == m_hwnd; })) << "the panel's window did not get the focus";
  }
  void TearDown() override {
    // A failed ASSERT inside Run returns before the pointer is cleared there. Clearing it here
    // keeps later messages from reaching a destroyed tree.
    g_pTuning = nullptr;
    DestroyWindow(m_hwnd);
  }
  // Plays each row on a tree of its own, so rows do not influence one another. A failed ASSERT in
  // this function skips the remaining rows, whereas a failure inside a check lets the next row
  // run.
  void Run(const std::vector<KeyRow>& rows) {
    for (const KeyRow& row : rows) {
      SCOPED_TRACE(row.what);
      TuningControl tuning;
      ASSERT_TRUE(tuning.LoadLines(kText, 2));
      std::vector<std::pair<std::string, float>> notified;
      for (const char* key : {"Tuning.EnableDraw", "Fog.Density", "Fog.Mode", "Fog.On", "Fog.Far.Distance",
                              "Water.Level", "Water.Heights", "Water.Single", "Sky.Haze"}) {
        // The list is captured by reference and the key as a pointer to its literal; both last as
        // long as the row's tree is in use.
        tuning.Bind(key, [&notified, key](float v) { notified.emplace_back(key, v); });
      }
      // Drops whatever was recorded while binding, so the checks see only what the keys caused.
      notified.clear();
      tuning.SelectPath(Split(row.start), row.element);
      ASSERT_EQ(tuning.GetCurrentPath(), row.start);
      // Set only after the cursor is in place, and cleared again before the check reads the tree.
      g_pTuning = &tuning;
      for (const Stroke& s : row.keys) ASSERT_TRUE(Press(m_hands, s)) << "a key did not arrive";
      g_pTuning = nullptr;
      Panel panel{tuning, notified};
      row.check(panel);
    }
  }
  HWND m_hwnd = nullptr;
  KeyHands m_hands;
};

using Notes = std::vector<std::pair<std::string, float>>;

}  // namespace

TEST_F(TuningPanelKeys, MovingOpeningAndClosing) {
  Run({
      {"A moves down a line", "Fog", -1, {{XK_a}, {XK_a}}, [](Panel& p) { EXPECT_EQ(p.Cursor(), "Fog.Density@0"); }},
      {"Q moves up a line", "Fog.Mode", 0, {{XK_q}}, [](Panel& p) { EXPECT_EQ(p.Cursor(), "Fog.Density@0"); }},
      {"A on the last line stays there", "Sky", -1, {{XK_a}}, [](Panel& p) {
         EXPECT_EQ(p.Cursor(), "Sky@-1");
         // The text does not open Sky, so its branch line is the last of the 15.
         EXPECT_EQ(p.tuning.GetCurrentLine(), 14);
       }},
      {"Q on line 0 stays on line 0", "", -1, {{XK_q}}, [](Panel& p) {
         EXPECT_EQ(p.tuning.GetCurrentLine(), 0);
         EXPECT_EQ(p.tuning.GetCurrentNode(), &p.tuning.GetRoot());
       }},
      {"Tab closes an open branch", "Fog", -1, {{XK_Tab}}, [](Panel& p) {
         // Fog's four visible lines, Far, Density, Mode and On, disappear: 15 - 4 = 11.
         EXPECT_EQ(p.tuning.GetRoot().GetLineCount(), 11);
         EXPECT_EQ(p.Cursor(), "Fog@-1");
       }},
      {"Tab opens a closed branch", "Fog.Far", -1, {{XK_Tab}, {XK_a}},
       [](Panel& p) { EXPECT_EQ(p.Cursor(), "Fog.Far.Distance@0"); }},
      {"Tab on an array's own line opens it", "Water.Single", -1, {{XK_Tab}, {XK_a}},
       [](Panel& p) { EXPECT_EQ(p.Cursor(), "Water.Single@0"); }},
      {"Tab on an element or a plain leaf does nothing", "Water.Heights", 1,
       {{XK_Tab}, {XK_q}, {XK_q}, {XK_q}, {XK_Tab}},
       [](Panel& p) {
         EXPECT_EQ(p.Cursor(), "Water.Level@0");
         EXPECT_EQ(p.tuning.GetRoot().GetLineCount(), 15);
       }},
      {"F6 closes every branch but the root and returns to line 0", "Water.Level", 0, {{XK_F6}}, [](Panel& p) {
         // Closing reaches below Water as well as the top level, while the root stays open so that
         // the top-level branches remain listed.
         EXPECT_EQ(p.Lines(), (std::vector<std::string>{"", "Tuning", "Fog", "Water", "Sky"}));
         EXPECT_EQ(p.tuning.GetCurrentLine(), 0);
         EXPECT_TRUE(p.tuning.GetRoot().IsOpen());
       }},
      {"F5 opens everything", "Sky", -1, {{XK_F5}}, [](Panel& p) {
         EXPECT_EQ(p.tuning.GetCurrentLine(), 0);
         EXPECT_EQ(p.tuning.GetRoot().GetLineCount(), 20);  // + Tuning's 2, Fog.Far's 1, Water.Single's 1, Sky's 1
       }},
      {"I switches the details off", "", -1, {{XK_i}}, [](Panel& p) { EXPECT_FALSE(p.tuning.IsShowingDetails()); }},
      {"Shift with another key than Delete does nothing", "Fog", -1, {{XK_a, Shift}, {XK_Tab, Shift}, {XK_F6, Shift}},
       [](Panel& p) {
         // Without Shift, A would have moved to Fog.Far and Tab would have changed the number of
         // lines.
         EXPECT_EQ(p.Cursor(), "Fog@-1");
         EXPECT_EQ(p.tuning.GetRoot().GetLineCount(), 15);
       }},
      {"Control with a key that types nothing does nothing", "Fog", -1, {{XK_Tab, Ctrl}, {XK_Escape, Ctrl}},
       [](Panel& p) {
         EXPECT_EQ(p.Cursor(), "Fog@-1");
         EXPECT_EQ(p.tuning.GetRoot().GetLineCount(), 15);
         EXPECT_EQ(p.tuning.GetFilter().m_text, "");
       }},
      // F6's key code is a lower-case u and F5's a t: letters no upper-cased name holds.
      {"Control with a key whose code is a lower-case letter types that letter", "Fog", -1,
       {{XK_F6, Ctrl}, {XK_F5, Ctrl}},
       [](Panel& p) {
         EXPECT_EQ(p.tuning.GetFilter().m_text, "ut");
         // No name holds "ut", so the root's line is the only one left and the cursor falls back
         // onto it.
         EXPECT_EQ(p.Lines(), (std::vector<std::string>{""}));
         EXPECT_EQ(p.Cursor(), "@-1");
       }},
  });
}

TEST_F(TuningPanelKeys, EditingValues) {
  Run({
      {"digits show in place of the value until Enter", "Water.Level", 0, {{XK_1}, {XK_2}}, [](Panel& p) {
         EXPECT_EQ(p.Text("Water.Level"), "12");
         // Typing changes the shown text alone; the value and the bindings wait for Enter.
         EXPECT_EQ(p.Value("Water.Level"), 5.0f);
         EXPECT_TRUE(p.notified.empty());
       }},
      {"1, 2, Enter stores 12, clamped to the range", "Water.Level", 0, {{XK_1}, {XK_2}, {XK_Return}},
       [](Panel& p) {
         // The leaf's range is <0, 10>, so 12 is cut to 10 before it is stored, and the binding
         // receives the cut value.
         EXPECT_EQ(p.Value("Water.Level"), 10.0f);
         EXPECT_EQ(p.Text("Water.Level"), "10");
         EXPECT_EQ(p.notified, (Notes{{"Water.Level", 10.0f}}));
       }},
      {"1, minus, 2, Enter stores 1", "Fog.Far.Distance", 0, {{XK_1}, {XK_minus}, {XK_2}, {XK_Return}},
       [](Panel& p) { EXPECT_EQ(p.Value("Fog.Far.Distance"), 1.0f); }},
      {"the keypad's minus and the period type too", "Sky.Haze", 0,
       {{XK_KP_Subtract}, {XK_period}, {XK_2}, {XK_5}},
       [](Panel& p) { EXPECT_EQ(p.Text("Sky.Haze"), "-.25"); }},
      {"the keypad's digits do not type", "Sky.Haze", 0, {{XK_KP_1}, {XK_Return}}, [](Panel& p) {
         // The keypad's digits have key codes of their own. Nothing was typed as far as the panel
         // is concerned, so Enter leaves the value alone.
         EXPECT_EQ(p.Value("Sky.Haze"), 0.5f);
         EXPECT_EQ(p.Text("Sky.Haze"), "0.5000000000");
       }},
      {"digits on a branch or an array's own line do nothing", "Water.Heights", -1, {{XK_7}, {XK_Return}},
       [](Panel& p) {
         // The own line has no element to type into, so the first value is untouched and Enter
         // sends nothing.
         EXPECT_EQ(p.Text("Water.Heights"), "1.0000000000");
         EXPECT_TRUE(p.notified.empty());
       }},
      {"typed digits go to the element under the cursor", "Water.Heights", 2, {{XK_9}, {XK_Return}},
       [](Panel& p) {
         EXPECT_EQ(p.Value("Water.Heights", 2), 9.0f);
         EXPECT_EQ(p.notified, (Notes{{"Water.Heights", 1.0f}}));  // the first value is what bindings get
       }},
      {"W steps 0.79 by 0.01", "Fog.Density", 0, {{XK_w}}, [](Panel& p) {
         // 0.01 has no exact float form, so the sum is compared with a tolerance.
         EXPECT_NEAR(p.Value("Fog.Density"), 0.80f, 1e-6);
         ASSERT_EQ(p.notified.size(), 1u);
         EXPECT_NEAR(p.notified[0].second, 0.80f, 1e-6);
       }},
      {"S steps back and stops at the minimum", "Fog.Density", 0, {{XK_e}, {XK_e}, {XK_s}},
       [](Panel& p) { EXPECT_EQ(p.Value("Fog.Density"), 0.0f); }},
      {"W on an Int leaf with step exponent 1 adds 10", "Fog.Far.Distance", 0, {{XK_w}},
       [](Panel& p) { EXPECT_EQ(p.Value("Fog.Far.Distance"), 110.0f); }},
      {"W on a Bool leaf gives 1 and stays 1", "Fog.On", 0, {{XK_w}, {XK_w}}, [](Panel& p) {
         EXPECT_EQ(p.Value("Fog.On"), 1.0f);
         // The second press changes nothing, yet it notifies again.
         EXPECT_EQ(p.notified, (Notes{{"Fog.On", 1.0f}, {"Fog.On", 1.0f}}));
       }},
      {"D on an Int leaf at exponent 0 stays at 0; E then steps by 10", "Water.Level", 0, {{XK_d}, {XK_w}, {XK_e}, {XK_s}},
       [](Panel& p) {
         // D cannot take an Int leaf's exponent below 0, so W still adds 1. E then raises it to 1,
         // which makes the step 10.
         EXPECT_EQ(p.tuning.FindOrCreateLeaf("Water.Level").GetInfo().m_stepExponent, 1);
         EXPECT_EQ(p.Value("Water.Level"), 0.0f);  // 5 + 1 = 6, then 6 - 10 clamped to 0
       }},
      {"E and D need no element: on an array's own line", "Water.Heights", -1, {{XK_e}, {XK_e}},
       [](Panel& p) { EXPECT_EQ(p.tuning.FindOrCreateLeaf("Water.Heights").GetInfo().m_stepExponent, 2); }},
      {"S on the first label selects the last", "Fog.Mode", 0, {{XK_s}, {XK_s}}, [](Panel& p) {
         EXPECT_EQ(p.Text("Fog.Mode"), "LINEAR");  // EXP, NONE, LINEAR
         // The stored value is the label's own, 3, and not its position in the list.
         EXPECT_EQ(p.Value("Fog.Mode"), 3.0f);
       }},
      {"W on the last label selects the first", "Fog.Mode", 0, {{XK_w}, {XK_w}},
       [](Panel& p) { EXPECT_EQ(p.Text("Fog.Mode"), "NONE"); }},
      {"with no matching label W selects the first", "Fog.Mode", 0, {{XK_2}, {XK_Return}, {XK_n}, {XK_w}},
       [](Panel& p) {
         // 2 matches none of the labels 0, 1 and 3. Enter also turned the label display off, so N
         // is needed to show a name again before W picks one.
         EXPECT_EQ(p.Text("Fog.Mode"), "NONE");
         EXPECT_EQ(p.Value("Fog.Mode"), 0.0f);
       }},
      {"Enter stops showing the label", "Fog.Mode", 0, {{XK_3}, {XK_Return}}, [](Panel& p) {
         // 3 is the value of LINEAR, but the number is shown because it was typed in.
         EXPECT_EQ(p.Text("Fog.Mode"), "3.0000000000");
       }},
      {"N toggles the label", "Fog.Mode", 0, {{XK_n}}, [](Panel& p) {
         EXPECT_EQ(p.Text("Fog.Mode"), "1.0000000000");
         // The value stays 1, yet toggling its display notifies the binding.
         EXPECT_EQ(p.notified, (Notes{{"Fog.Mode", 1.0f}}));
       }},
      {"N shows no label on a leaf without labels", "Sky.Haze", 0, {{XK_n}},
       [](Panel& p) { EXPECT_EQ(p.Text("Sky.Haze"), "0.5000000000"); }},
      {"the keypad's + inserts 0 after the element and moves onto it", "Water.Heights", 1, {{XK_KP_Add}},
       [](Panel& p) {
         const auto& values = p.tuning.FindOrCreateLeaf("Water.Heights").GetValues();
         // The size is asserted before the elements are read. With the cursor on element 1, the
         // list 1, 2, 3 becomes 1, 2, 0, 3.
         ASSERT_EQ(values.size(), 4u);
         EXPECT_EQ(values[2].m_value, 0.0f);
         EXPECT_EQ(values[3].m_value, 3.0f);
         EXPECT_EQ(p.Cursor(), "Water.Heights@2");
       }},
      {"the keypad's + on the own line inserts at the front", "Water.Heights", -1, {{XK_KP_Add}},
       [](Panel& p) {
         // The own line is element -1, so the new value goes to position 0 and the list becomes 0,
         // 1, 2, 3. That changes the first value, which is the one the binding receives.
         EXPECT_EQ(p.Value("Water.Heights", 0), 0.0f);
         EXPECT_EQ(p.Value("Water.Heights", 1), 1.0f);
         EXPECT_EQ(p.Cursor(), "Water.Heights@0");
         EXPECT_EQ(p.notified, (Notes{{"Water.Heights", 0.0f}}));
       }},
      {"the keypad's + on a closed array does nothing", "Water.Single", -1, {{XK_KP_Add}},
       [](Panel& p) { EXPECT_EQ(p.tuning.FindOrCreateLeaf("Water.Single").GetValues().size(), 1u); }},
      {"Shift + Delete removes the element; the later ones move up", "Water.Heights", 0, {{XK_Delete, Shift}},
       [](Panel& p) {
         EXPECT_EQ(p.tuning.FindOrCreateLeaf("Water.Heights").GetValues().size(), 2u);
         // 1, 2, 3 becomes 2, 3. The cursor keeps its index and so now stands on what was the
         // second value.
         EXPECT_EQ(p.Value("Water.Heights", 0), 2.0f);
         EXPECT_EQ(p.notified, (Notes{{"Water.Heights", 2.0f}}));
         EXPECT_EQ(p.Cursor(), "Water.Heights@0");
       }},
      {"Shift + Delete on the only element keeps it", "Water.Single", -1, {{XK_Tab}, {XK_a}, {XK_Delete, Shift}},
       [](Panel& p) {
         // The last remaining element cannot be removed this way; its value is kept too.
         EXPECT_EQ(p.tuning.FindOrCreateLeaf("Water.Single").GetValues().size(), 1u);
         EXPECT_EQ(p.Value("Water.Single"), 7.0f);
       }},
      {"Shift + Delete on a plain leaf comments it", "Fog.On", 0, {{XK_Delete, Shift}}, [](Panel& p) {
         EXPECT_TRUE(p.tuning.FindOrCreateLeaf("Fog.On").IsCommented());
         // A commented leaf stays in the tree but loses its line, so 15 becomes 14. Saving still
         // writes it, with # in front.
         EXPECT_EQ(p.tuning.GetRoot().GetLineCount(), 14);
         EXPECT_NE(tuningtest::SavedText(p.tuning).find("#Fog.On"), std::string::npos);
       }},
      {"Shift + Delete on a branch comments every leaf below; it is no longer listed", "Fog", -1,
       {{XK_Delete, Shift}}, [](Panel& p) {
         // This includes Distance, which lies a level further down in the closed Fog.Far. With
         // every leaf commented, Fog counts no lines.
         EXPECT_EQ(p.Lines(), (std::vector<std::string>{"", "Tuning", "Water", "Water.Level", "Water.Heights",
                                                        "Water.Heights[0]", "Water.Heights[1]", "Water.Heights[2]",
                                                        "Water.Single", "Sky"}));
         // The cursor keeps its line number, 2, and Water has moved up into it.
         EXPECT_EQ(p.Cursor(), "Water@-1");
       }},
  });
}

TEST_F(TuningPanelKeys, SwitchesAndTheDrawingSwitch) {
  Run({
      {"X switches the drawing off and notifies", "Fog", -1, {{XK_x}}, [](Panel& p) {
         EXPECT_EQ(p.Value("Tuning.EnableDraw"), 0.0f);
         EXPECT_EQ(p.notified, (Notes{{"Tuning.EnableDraw", 0.0f}}));
       }},
      {"with the drawing off only X acts; X switches it on", "Fog", -1,
       {{XK_x}, {XK_a}, {XK_Tab}, {XK_i}, {XK_f, Ctrl}, {XK_x}, {XK_a}}, [](Panel& p) {
         EXPECT_EQ(p.Value("Tuning.EnableDraw"), 1.0f);
         // Two entries, one for each X; the keys pressed in between sent nothing.
         EXPECT_EQ(p.notified, (Notes{{"Tuning.EnableDraw", 0.0f}, {"Tuning.EnableDraw", 1.0f}}));
         EXPECT_EQ(p.Cursor(), "Fog.Far@-1");  // only the last A moved
         EXPECT_TRUE(p.tuning.IsShowingDetails());
         EXPECT_EQ(p.tuning.GetFilter().m_text, "");
       }},
      {"Z switches the background without notifying", "Fog", -1, {{XK_z}}, [](Panel& p) {
         EXPECT_EQ(p.Value("Tuning.EnableBackground"), 0.0f);
         EXPECT_TRUE(p.notified.empty());
       }},
  });
}

TEST_F(TuningPanelKeys, TheNameFilter) {
  Run({
      {"Control + F, O, G shows what holds FOG and opens the branches above", "Sky", -1,
       {{XK_f, Ctrl}, {XK_o, Ctrl}, {XK_g, Ctrl}}, [](Panel& p) {
         EXPECT_EQ(p.tuning.GetFilter().m_text, "FOG");
         // Fog.Far is a branch that holds FOG: its contents show; Sky.Haze no longer.
         EXPECT_EQ(p.Lines(), (std::vector<std::string>{"", "Fog", "Fog.Far", "Fog.Density", "Fog.Mode", "Fog.On"}));
       }},
      {"the branch above a matching branch opens, though F6 closed it", "", -1,
       {{XK_F6}, {XK_f, Ctrl}, {XK_a, Ctrl}, {XK_r, Ctrl}},
       [](Panel& p) { EXPECT_EQ(p.Lines(), (std::vector<std::string>{"", "Fog", "Fog.Far"})); }},
      {"the branches above matching leaves open, though F6 closed them", "", -1, {{XK_F6}, {XK_h, Ctrl}},
       [](Panel& p) {
         // H is found in Heights and Haze. Level does not hold it and is left out although its
         // branch is open, and the array stays closed, so its elements are not listed.
         EXPECT_EQ(p.Lines(), (std::vector<std::string>{"", "Water", "Water.Heights", "Sky", "Sky.Haze"}));
       }},
      {"the header shows the path and, while a filter is set, the filter after it", "Fog.On", 0,
       {{XK_f, Ctrl}, {XK_o, Ctrl}, {XK_g, Ctrl}}, [](Panel& p) {
         // A fixed set of parameters is used here, so the expected positions do not depend on the
         // tree's own Tuning values.
         TuningControl::CDrawParams params;
         params.m_pathColor = {0.7f, 0.2f, 0, 1};
         params.m_filterColor = {0.8f, 0.7f, 0.5f, 1};
         params.m_backgroundOn = true;
         params.m_backgroundOffsetX = 3;
         params.m_backgroundOffsetY = 5;
         params.m_x = 10;
         params.m_y = 240;
         params.m_linesShown = 7;
         RecordingFont font;
         p.tuning.DrawPanel(font, params);
         ASSERT_GE(font.texts.size(), 2u);
         EXPECT_EQ(font.texts[0].text, "Fog.On");
         EXPECT_EQ(font.texts[0].x, 10);
         // The header stands m_linesShown + 2 = 9 lines of 20 pixels above the cursor's, at 60.
         EXPECT_EQ(font.texts[0].y, 240 - 9 * 20);
         // Converting to D3DCOLOR packs each channel into 8 bits, so the colours can be compared
         // as integers.
         EXPECT_EQ(D3DCOLOR(font.texts[0].colour), D3DCOLOR(params.m_pathColor));
         EXPECT_EQ(font.texts[1].text, " (FOG)");
         // "Fog.On" has 6 characters of 10 pixels, so the filter's text starts at 10 + 60.
         EXPECT_EQ(font.texts[1].x, 70);
         EXPECT_EQ(font.texts[1].y, 60);
         EXPECT_EQ(D3DCOLOR(font.texts[1].colour), D3DCOLOR(params.m_filterColor));
         ASSERT_FALSE(font.rects.empty());
         EXPECT_EQ(font.rects[0].left, 7);
         EXPECT_EQ(font.rects[0].top, 55);
         // One rectangle covers both texts: " (FOG)" ends at 70 + 60 = 130, and the offset adds 3.
         EXPECT_EQ(font.rects[0].right, 133);
         EXPECT_EQ(font.rects[0].bottom, 85);
       }},
      {"Delete restores the full list and puts the cursor back on the same node", "Fog.On", 0,
       {{XK_f, Ctrl}, {XK_o, Ctrl}, {XK_g, Ctrl}, {XK_q}, {XK_Delete}}, [](Panel& p) {
         EXPECT_EQ(p.tuning.GetFilter().m_text, "");
         EXPECT_EQ(p.tuning.GetRoot().GetLineCount(), 15);
         EXPECT_EQ(p.Cursor(), "Fog.Mode@0");
         EXPECT_EQ(p.tuning.GetCurrentLine(), 5);
       }},
      {"FOG.DEN finds the leaves holding DEN below branches holding FOG", "", -1,
       {{XK_f, Ctrl}, {XK_o, Ctrl}, {XK_g, Ctrl}, {XK_period, Ctrl}, {XK_d, Ctrl}, {XK_e, Ctrl}, {XK_n, Ctrl}},
       [](Panel& p) {
         EXPECT_EQ(p.tuning.GetFilter().m_text, "FOG.DEN");
         // The dot separates levels: FOG is looked for in the branch's name and DEN in what lies
         // below, which leaves out Far, Mode and On.
         EXPECT_EQ(p.Lines(), (std::vector<std::string>{"", "Fog", "Fog.Density"}));
       }},
      {"Backspace takes the last character back and reselects the node", "", -1,
       {{XK_w, Ctrl}, {XK_a, Ctrl}, {XK_t, Ctrl}, {XK_a}, {XK_a}, {XK_e, Ctrl}, {XK_BackSpace}}, [](Panel& p) {
         EXPECT_EQ(p.tuning.GetFilter().m_text, "WAT");
         EXPECT_EQ(p.Lines(), (std::vector<std::string>{"", "Water", "Water.Level", "Water.Heights",
                                                        "Water.Heights[0]", "Water.Heights[1]", "Water.Heights[2]",
                                                        "Water.Single"}));
         EXPECT_EQ(p.Cursor(), "Water.Level@0");
       }},
      {"a final dot stays; two final dots are rebuilt as one", "", -1,
       {{XK_f, Ctrl}, {XK_o, Ctrl}, {XK_g, Ctrl}, {XK_period, Ctrl}, {XK_period, Ctrl}}, [](Panel& p) {
         EXPECT_EQ(p.tuning.GetFilter().m_text, "FOG.");
         // The text keeps its final dot so that typing can go on from there, while the parts hold
         // no empty name after it.
         EXPECT_EQ(p.tuning.GetFilter().m_parts, (std::vector<std::string>{"FOG"}));
         // Nothing is left to look for below Fog: everything there shows.
         EXPECT_EQ(p.Lines(), (std::vector<std::string>{"", "Fog", "Fog.Far", "Fog.Density", "Fog.Mode", "Fog.On"}));
       }},
      {"a filter of dots alone becomes one dot and every leaf matches", "", -1,
       {{XK_period, Ctrl}, {XK_period, Ctrl}, {XK_period, Ctrl}}, [](Panel& p) {
         EXPECT_EQ(p.tuning.GetFilter().m_text, ".");
         // This equals the unfiltered count and not the 20 lines of a fully opened tree, so such a
         // filter opens no branches.
         EXPECT_EQ(p.tuning.GetRoot().GetLineCount(), 15);
       }},
      {"Control + minus types an underscore; digits type too", "", -1,
       {{XK_minus, Ctrl}, {XK_0, Ctrl}}, [](Panel& p) {
         EXPECT_EQ(p.tuning.GetFilter().m_text, "_0");
         EXPECT_EQ(p.tuning.GetRoot().GetLineCount(), 1);  // no name holds "_0"
         EXPECT_EQ(p.tuning.GetCurrentLine(), 0);
       }},
      {"Tab closes a branch that the filter opened", "", -1,
       {{XK_h, Ctrl}, {XK_a}, {XK_a}, {XK_a}, {XK_a}, {XK_a}, {XK_a}, {XK_Tab}}, [](Panel& p) {
         // H is in Water.Heights and Sky.Haze; Sky was open only through the filter.
         EXPECT_EQ(p.Lines(), (std::vector<std::string>{"", "Water", "Water.Heights", "Water.Heights[0]",
                                                        "Water.Heights[1]", "Water.Heights[2]", "Sky"}));
         EXPECT_EQ(p.Cursor(), "Sky@-1");
       }},
  });
}
