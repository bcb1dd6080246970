/*
 * Turns the text form of a dialog into a DialogTemplate, one line at a time. ReadDialogTemplate
 * cuts a line into words, takes the first as the keyword and converts the rest to numbers, quoted
 * texts and style bits. The splitter leaves the opening quote on a quoted text, which is how later
 * steps tell it from a bare word. Style names are looked up in a table common to all windows and
 * then in the one of the dialog or control class. The first problem ends the parse and is reported
 * with its line number, so the output may then be half filled.
 */
#include "Platform/DialogTemplate.h"

#include "Platform/CommonControls.h"
#include "Platform/Dialogs.h"
#include "Platform/Window.h"

#include <charconv>
#include <map>

namespace platform {

namespace {

// One style name a template may use; extended says whether its bits go to the extended style or
// the plain one.
struct Name {
  const char* name;
  DWORD value;
  bool extended;
};

// The # takes the argument unexpanded, so the table holds the constant's own spelling: N(WS_POPUP)
// gives {"WS_POPUP", WS_POPUP, false}.
#define N(x) {#x, x, false}
#define X(x) {#x, x, true}
// Accepted on the dialog and on every control class, and searched before the class's own table.
const Name kWindow[] = {
    N(WS_POPUP), N(WS_CHILD), N(WS_VISIBLE), N(WS_DISABLED), N(WS_CLIPSIBLINGS), N(WS_CLIPCHILDREN), N(WS_CAPTION),
    N(WS_BORDER), N(WS_DLGFRAME), N(WS_VSCROLL), N(WS_HSCROLL), N(WS_SYSMENU), N(WS_THICKFRAME), N(WS_GROUP),
    N(WS_TABSTOP), N(WS_MINIMIZEBOX), N(WS_MAXIMIZEBOX), X(WS_EX_TOPMOST), X(WS_EX_TOOLWINDOW), X(WS_EX_APPWINDOW),
    X(WS_EX_DLGMODALFRAME), X(WS_EX_NOPARENTNOTIFY), X(WS_EX_CLIENTEDGE), X(WS_EX_CONTROLPARENT),
    X(WS_EX_STATICEDGE)};
const Name kDialog[] = {N(DS_ABSALIGN), N(DS_SYSMODAL), N(DS_3DLOOK), N(DS_FIXEDSYS), N(DS_NOFAILCREATE),
                        N(DS_LOCALEDIT), N(DS_SETFONT), N(DS_MODALFRAME), N(DS_NOIDLEMSG), N(DS_SETFOREGROUND),
                        N(DS_CONTROL), N(DS_CENTER), N(DS_CENTERMOUSE), N(DS_CONTEXTHELP), N(DS_SHELLFONT)};
const Name kButton[] = {N(BS_PUSHBUTTON), N(BS_DEFPUSHBUTTON), N(BS_CHECKBOX), N(BS_AUTOCHECKBOX), N(BS_3STATE),
                        N(BS_AUTO3STATE), N(BS_GROUPBOX), N(BS_LEFTTEXT), N(BS_LEFT), N(BS_RIGHT), N(BS_CENTER),
                        N(BS_TOP), N(BS_BOTTOM), N(BS_VCENTER), N(BS_MULTILINE), N(BS_NOTIFY), N(BS_FLAT)};
const Name kStatic[] = {N(SS_LEFT), N(SS_CENTER), N(SS_RIGHT), N(SS_SIMPLE), N(SS_LEFTNOWORDWRAP), N(SS_NOPREFIX),
                        N(SS_NOTIFY), N(SS_CENTERIMAGE), N(SS_SUNKEN)};
const Name kCombo[] = {N(CBS_DROPDOWNLIST), N(CBS_AUTOHSCROLL), N(CBS_HASSTRINGS), N(CBS_NOINTEGRALHEIGHT)};
const Name kTrackbar[] = {N(TBS_HORZ), N(TBS_AUTOTICKS), N(TBS_BOTH), N(TBS_NOTICKS)};
const Name kListView[] = {N(LVS_REPORT), N(LVS_SHOWSELALWAYS), N(LVS_ALIGNLEFT), N(LVS_NOCOLUMNHEADER),
                          N(LVS_NOSORTHEADER)};
#undef N
#undef X

struct ClassNames {
  const char* name;
  const Name* names;
  size_t count;
};
// The classes a control line may name, matched with case. Each brings its own style table, so a
// BS_ name on a Static is an unknown style.
const ClassNames kClasses[] = {{"Button", kButton, std::size(kButton)},
                               {"Static", kStatic, std::size(kStatic)},
                               {"ComboBox", kCombo, std::size(kCombo)},
                               {"msctls_trackbar32", kTrackbar, std::size(kTrackbar)},
                               {"SysListView32", kListView, std::size(kListView)}};

// Splits a line into words; a quoted text is one word (unescaped, quotes kept as a marker).
bool Words(std::string_view line, std::vector<std::string>* out, std::string* error) {
  size_t i = 0;
  while (i < line.size()) {
    if (line[i] == ' ' || line[i] == '\t' || line[i] == '\r') {
      ++i;
      continue;
    }
    std::string word;
    if (line[i] == '"') {
      word = "\"";
      for (++i;; ++i) {
        if (i >= line.size()) {
          *error = "a text without its closing quote";
          return false;
        }
        if (line[i] == '"') break;
        // A backslash that ends the line is taken as it is; the next round then reports the
        // missing quote.
        if (line[i] == '\\' && i + 1 < line.size()) {
          const char c = line[++i];
          if (c == 'n') word += '\n';
          else if (c == '"' || c == '\\') word += c;
          else {
            *error = std::string("unknown escape \\") + c;
            return false;
          }
        } else {
          word += line[i];
        }
      }
      // Past the closing quote a new word begins even without a blank: "a"b gives two words.
      ++i;
    } else {
      while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') word += line[i++];
    }
    out->push_back(std::move(word));
  }
  return true;
}

// True only when the whole word is a decimal number that fits an int: "-5" passes, "12px", "+5"
// and an empty word do not.
bool Number(const std::string& word, int* value) {
  const char* end = word.data() + word.size();
  auto [p, ec] = std::from_chars(word.data(), end, *value);
  return ec == std::errc() && p == end;
}

// Needs the quote mark left by Words. An empty quoted text arrives as that mark alone and gives an
// empty string, which is valid.
bool Quoted(const std::string& word, std::string* text) {
  if (word.empty() || word[0] != '"') return false;
  *text = word.substr(1);
  return true;
}

// Adds the bits of a list such as WS_POPUP|WS_CAPTION to what style and exStyle already hold, so
// repeated style lines add up.
bool Styles(const std::string& word, const Name* own, size_t count, DWORD* style, DWORD* exStyle,
            std::string* error) {
  if (word == "0") return true;
  size_t start = 0;
  // The <= lets a trailing bar be noticed: in "WS_POPUP|" (9 characters) start becomes 9, the name
  // there is empty and the list is refused. Without the bar start goes from 0 to 9, past the size
  // of 8, and the loop ends.
  while (start <= word.size()) {
    size_t bar = word.find('|', start);
    if (bar == std::string::npos) bar = word.size();
    const std::string name = word.substr(start, bar - start);
    const Name* found = nullptr;
    for (const Name& n : kWindow)
      if (name == n.name) found = &n;
    for (size_t k = 0; k < count && !found; ++k)
      if (name == own[k].name) found = &own[k];
    if (!found) {
      *error = "unknown style " + (name.empty() ? std::string("(empty)") : name);
      return false;
    }
    (found->extended ? *exStyle : *style) |= found->value;
    start = bar + 1;
  }
  return true;
}

}  // namespace

bool ReadDialogTemplate(std::string_view text, DialogTemplate* out, std::string* error) {
  *out = DialogTemplate{};
  bool sized = false;
  int number = 0;
  std::string problem;
  size_t start = 0;
  while (start < text.size() && problem.empty()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(start, end - start);
    start = end + 1;
    // Blank and comment lines count too, so the number in a message is the line's place in the
    // text.
    ++number;
    std::vector<std::string> w;
    if (!Words(line, &w, &problem)) break;
    if (w.empty() || w[0][0] == '#') continue;
    const std::string& key = w[0];
    // Nothing but blank lines and comments may come before the dialog line.
    if (!sized && key != "dialog") {
      problem = "the first line must be: dialog <width> <height>";
    } else if (key == "dialog") {
      if (sized) problem = "a second dialog line";
      else if (w.size() != 3 || !Number(w[1], &out->cx) || !Number(w[2], &out->cy) || out->cx <= 0 || out->cy <= 0)
        problem = "dialog wants a width and a height above 0";
      sized = true;
    } else if (key == "style") {
      if (w.size() != 2) problem = "style wants one list of names joined by |";
      else Styles(w[1], kDialog, std::size(kDialog), &out->style, &out->exStyle, &problem);
    } else if (key == "caption") {
      if (w.size() != 2 || !Quoted(w[1], &out->caption)) problem = "caption wants one quoted text";
    } else if (key == "font") {
      if (w.size() != 3 || !Number(w[1], &out->pointSize) || out->pointSize <= 0 || !Quoted(w[2], &out->face))
        problem = "font wants a size in points and a quoted face";
    } else if (key == "control") {
      ControlTemplate c;
      const ClassNames* cls = nullptr;
      // Eight words without a caption, nine with one, the keyword included.
      if (w.size() < 8 || w.size() > 9) {
        problem = "control wants: id class styles x y width height [\"caption\"]";
        break;
      }
      for (const ClassNames& k : kClasses)
        if (w[2] == k.name) cls = &k;
      // The order of this chain matters: the class must be known before its style table is used.
      // Ids stop at 0xFFFF because WM_COMMAND carries them in 16 bits; -1 marks a control without
      // an id of its own.
      if (!Number(w[1], &c.id) || c.id < -1 || c.id > 0xFFFF) problem = "bad control id " + w[1];
      else if (!cls) problem = "unknown control class " + w[2];
      else if (!Styles(w[3], cls->names, cls->count, &c.style, &c.exStyle, &problem)) break;
      else if (!Number(w[4], &c.x) || !Number(w[5], &c.y) || !Number(w[6], &c.cx) || !Number(w[7], &c.cy) ||
               c.cx < 0 || c.cy < 0)
        problem = "bad control rectangle";
      else if (w.size() == 9 && !Quoted(w[8], &c.caption)) problem = "the caption must be quoted";
      // Leaves before the push, so a faulty control never reaches the list.
      if (!problem.empty()) break;
      c.className = cls->name;
      // Added whatever the line says, so a template need not name them.
      c.style |= WS_CHILD | WS_VISIBLE;
      out->controls.push_back(std::move(c));
    } else {
      problem = "unknown keyword " + key;
    }
  }
  if (problem.empty() && !sized) problem = "no dialog line", number = 1;
  if (problem.empty()) return true;
  *error = "line " + std::to_string(number) + ": " + problem;
  return false;
}

}  // namespace platform
