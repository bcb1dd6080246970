#pragma once
// The tuning tree: the renderer's adjustable constants as leaves under dotted keys
// ("Fog.Controller.StartAngle"). Components read a leaf through a lasting pointer or bind setters
// that run at once and again on every change; the tree loads from and saves to its line-oriented
// text (the grammar is in TuningStructLoader.h) and keeps the panel's open branches and cursor.
// The panel draws the tree as numbered lines around a cursor, with a name filter, and edits
// values from the keyboard.
//
// Keys split at '.', a run of dots counting as one; a dot at either end gives an empty name
// there. Every name but the last names a branch, the last a leaf; branches and leaves are
// separate name spaces. Names compare exactly. Main thread only.

#include <array>
#include <climits>
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Platform/D3DX9Math.h"

class Font;

class TuningControl {
public:
  class CStructLoader;
  class CNode;
  class CBranch;
  class CLeaf;

  enum EValueType { Float = 0, Int = 1, Bool = 2 };

  struct CLabel {
    std::string m_name;
    float m_value = 0.0f;
  };

  // How a leaf's values are stepped, limited and shown; copied as a whole.
  struct CLeafInfo {
    int m_stepExponent = 0;  // the panel steps by 10^m_stepExponent
    int m_precision = -5;    // a value shows a label within half of 10^m_precision of it
    float m_max = 0.0f;
    bool m_hasMax = false;
    float m_min = 0.0f;
    bool m_hasMin = false;
    std::vector<CLabel> m_labels;  // in text order
    EValueType m_type = Float;
    bool m_isArray = false;
    bool m_commented = false;  // hidden from the panel and written with "#"
  };

  // One element of a leaf.
  class CValue {
  public:
    // stored = value = v, not used; shows its label when labelMode and a label matches.
    CValue(float v, const CLeafInfo* pInfo, bool labelMode);

    // Sets the value, clamped to the bounds; a Bool becomes 1 when |x| > 1e-10, else 0.
    void Set(float x);
    // The first label within half of 10^precision of the value, or -1.
    int FindLabel() const;
    // The characters typed and not yet applied when there are some; else the label's name when
    // showing labels ("--Undefined--" when none matches), else the value: Float "%.10f", Int
    // "%i" truncated and held to int's range, Bool "true"/"false".
    std::string ToString() const;
    // Applies the typed characters as a tuning line's number, blanks around it allowed: Set with
    // the number they start with (none: the value stays; text after it is logged as the line
    // parser logs it, under "ValueCandidate"), then empties them and stops showing the label.
    // True only when they were one whole number; false at once when nothing was typed.
    bool ParseEditText();

    float m_stored;             // as created or loaded, never updated: the basis of "changed"
    float m_value;              // what pointers and callbacks see
    bool m_used = false;        // some component asked for the leaf during this run
    const CLeafInfo* m_pInfo;   // the owning leaf's info
    bool m_showLabel;
    bool m_labelMode;           // labels may be shown
    std::string m_editText;     // typed in the panel, not yet applied
  };

  // One panel line: the node, the element (-1 for a branch or an array's own line), the path.
  struct CLineInfo {
    CNode* m_pNode = nullptr;
    int m_element = 0;
    std::string m_path;
  };

  // The panel's name filter: the dotted text typed and the names read from it.
  struct CVisibleFilter {
    std::vector<std::string> m_parts;
    std::string m_text;
  };

  // The panel's look, filled by the application from the "Tuning." keys before each draw.
  struct CDrawParams {
    D3DXCOLOR m_activeColor{0, 0, 0, 1};  // added to every colour of the cursor's line
    D3DXCOLOR m_branchColor{0, 0, 0, 1};
    D3DXCOLOR m_leafColor{0, 0, 0, 1};
    D3DXCOLOR m_valueColor{0, 0, 0, 1};
    D3DXCOLOR m_detailColor{0, 0, 0, 1};
    D3DXCOLOR m_backgroundColor{0, 0, 0, 1};
    D3DXCOLOR m_filterColor{0, 0, 0, 1};
    D3DXCOLOR m_pathColor{0, 0, 0, 1};
    bool m_backgroundOn = false;
    float m_backgroundOffsetX = 0, m_backgroundOffsetY = 0;  // the background's margin around text
    int m_tabShift = 0;      // pixels per depth
    float m_fontScale = 1;
    float m_x = 0, m_y = 0;  // where the cursor's line stands
    int m_linesShown = 0;    // lines drawn above and below the cursor's line
  };

  // What the panel draws with: a bitmap font's text queue, its filled rectangles and its line
  // height (DrawPanel with a Font adapts the font to this).
  class CPanelFont {
  public:
    // Queues text with its top-left corner at (x, y); its width in pixels at scale.
    virtual float AddText(const std::string& text, float x, float y, const D3DXCOLOR& colour, float scale) = 0;
    // Fills [left, right) x [top, bottom) with the colour at once.
    virtual void DrawRect(int left, int top, int right, int bottom, const D3DXCOLOR& colour) = 0;
    // The font's line height in pixels.
    virtual int GetLineHeight() const = 0;

  protected:
    ~CPanelFont() = default;
  };

  // Told first about every panel edit; may change the value before the bindings see it.
  class CChangeHandler {
  public:
    virtual void OnTuningChanged(const std::string& key, float& value) = 0;

  protected:
    ~CChangeHandler() = default;
  };

  class CNode {
  public:
    CNode() = default;
    CNode(const CNode&) = delete;
    CNode& operator=(const CNode&) = delete;
    virtual ~CNode() = default;

    // 0 for a branch, 1 for a leaf.
    virtual int GetType() const = 0;
    // Opens or closes the node in the panel.
    virtual void SetOpen(bool open) = 0;
    virtual bool IsOpen() const = 0;
    // The node's panel lines, itself included; 0 when it is not visible.
    virtual int GetLineCount() const = 0;
    // The line at index, counted from the node's own line 0; path is the node's dotted path.
    virtual CLineInfo GetLine(int index, const std::string& path) = 0;
    // Draws the node's lines that lie within params.m_linesShown of currentLine, its own being
    // line; nothing when it is not visible.
    virtual void Draw(CPanelFont& font, const CDrawParams& params, int line, int depth, const std::string& name,
                      int currentLine, bool showDetails) const = 0;
    // Writes the value lines of the node and everything below it.
    virtual void WriteValues(std::FILE* pFile, const std::string& path) const = 0;
    // Writes the state lines of the open nodes at and below the node.
    virtual void WriteState(std::FILE* pFile, const std::string& path) const = 0;
    // A leaf: its commented flag; a branch: every leaf below is commented (never the root).
    virtual bool IsCommented() const = 0;
    // A leaf: it matches the filter and is not commented; a branch: something below is visible.
    virtual bool IsVisible() const = 0;
    // Comments the leaf, or every leaf below the branch.
    virtual void Comment() = 0;
    // Sets the panel filter's verdict on the leaf, or on every leaf below the branch.
    virtual void SetFilterMatch(bool match) = 0;

    // The node stands on the panel's current line.
    bool IsActive() const { return m_active; }
    void SetActive(bool active) { m_active = active; }

  protected:
    bool m_open = false;
    bool m_active = false;
  };

  class CBranch : public CNode {
  public:
    explicit CBranch(bool isRoot = false) : m_isRoot(isRoot) {}

    int GetType() const override { return 0; }
    // Sets the open flag and clears what the filter opened here and below.
    void SetOpen(bool open) override;
    // Open, or the filter opened it or a branch below.
    bool IsOpen() const override;
    int GetLineCount() const override;
    CLineInfo GetLine(int index, const std::string& path) override;
    void Draw(CPanelFont& font, const CDrawParams& params, int line, int depth, const std::string& name,
              int currentLine, bool showDetails) const override;
    void WriteValues(std::FILE* pFile, const std::string& path) const override;
    void WriteState(std::FILE* pFile, const std::string& path) const override;
    bool IsCommented() const override;
    bool IsVisible() const override;
    void Comment() override;
    void SetFilterMatch(bool match) override;

    bool IsRoot() const { return m_isRoot; }
    // The child branch of that name, or null.
    CBranch* FindBranch(const std::string& name) const;
    // The leaf of that name, or null.
    CLeaf* FindLeaf(const std::string& name) const;
    // The branch reached through the names from here, or null.
    CBranch* FindBranchByPath(std::span<const std::string> names);
    // The leaf named by the last name below the branches of the others, or null.
    CLeaf* FindLeafByPath(std::span<const std::string> parts);
    // Creates the missing branches of all names but the last (appended, closed) and the leaf of
    // the last one, or gives the existing leaf new data (CLeaf::SetData). parts and values are
    // not empty.
    CLeaf& CreateLeaf(std::span<const std::string> parts, const CLeafInfo& info, const std::vector<float>& values);
    // Some leaf at or below the branch that matches the filter has a value that differs from its
    // stored one by more than 2^-23.
    bool HasChanges() const;

    // Opens the child branches named by names, one below the other, up to the first missing.
    void OpenPath(std::span<const std::string> names);
    // The line of the node named by parts (element for an array's elements, -1 for its own
    // line) counted from this branch's line; INT_MIN when it is hidden, 0 when not found.
    int GetLineOfPath(std::span<const std::string> parts, int element) const;
    // Clears the active flag here and on every node below.
    void ClearActive();
    // Sets the open flag of every branch below and of the branch itself unless it is the root,
    // and opens or closes every leaf below.
    void SetOpenRecursive(bool open);
    // Clears the filter's opened flag here and on every branch below.
    void ClearOpenedByFilter();
    // Marks the leaves below with the filter's names: names[0] is looked for, upper case, in the
    // child branches' names, the rest below the ones that hold it; a leaf matches when one name
    // is left and its upper-cased name holds it. A branch holding a match is opened by the filter.
    void MarkFilter(std::span<const std::string> names);

    // Child branches and leaves in creation order.
    const std::vector<std::pair<std::string, std::unique_ptr<CBranch>>>& GetBranches() const { return m_branches; }
    const std::vector<std::pair<std::string, std::unique_ptr<CLeaf>>>& GetLeaves() const { return m_leaves; }

  private:
    // The filter opened this branch or one below it.
    bool IsOpenedByFilter() const;

    std::vector<std::pair<std::string, std::unique_ptr<CBranch>>> m_branches;
    std::vector<std::pair<std::string, std::unique_ptr<CLeaf>>> m_leaves;
    std::unordered_map<std::string, CBranch*> m_branchIndex;  // name lookup for large trees
    std::unordered_map<std::string, CLeaf*> m_leafIndex;
    bool m_isRoot;  // always visible, never commented
    bool m_openedByFilter = false;  // something the filter matched lies here
  };

  class CLeaf : public CNode {
  public:
    CLeaf();

    int GetType() const override { return 1; }
    void SetOpen(bool open) override { m_open = open; }
    bool IsOpen() const override { return m_open; }
    int GetLineCount() const override;
    CLineInfo GetLine(int index, const std::string& path) override;
    void Draw(CPanelFont& font, const CDrawParams& params, int line, int depth, const std::string& name,
              int currentLine, bool showDetails) const override;
    void WriteValues(std::FILE* pFile, const std::string& path) const override;
    void WriteState(std::FILE* pFile, const std::string& path) const override;
    bool IsCommented() const override { return m_info.m_commented; }
    bool IsVisible() const override { return m_filterMatch && !m_info.m_commented; }
    void Comment() override { m_info.m_commented = true; }
    void SetFilterMatch(bool match) override { m_filterMatch = match; }

    // Takes info (Int exponents raised to 0, Bool ones set to 0) and one fresh value per number
    // (stored = value, not used). The elements are rewritten in place, so a pointer to a value
    // that remains stays valid. values is not empty.
    void SetData(const CLeafInfo& info, const std::vector<float>& values);
    const CLeafInfo& GetInfo() const { return m_info; }
    // Clears the commented flag.
    void Uncomment() { m_info.m_commented = false; }
    bool GetFilterMatch() const { return m_filterMatch; }
    // The elements: exactly one unless the leaf is an array; never empty.
    std::deque<CValue>& GetValues() { return m_values; }
    const std::deque<CValue>& GetValues() const { return m_values; }
    // The element under the panel cursor, -1 for an array's own line.
    int GetSelectedElement() const { return m_selectedElement; }
    void SetSelectedElement(int element) { m_selectedElement = element; }

    // Steps the element by 10^stepExponent in direction (+1 or -1), or to the next or previous
    // label (wrapping) while it shows labels; then the bounds and the Bool rule of Set.
    void StepValue(int element, int direction);
    // Changes stepExponent by delta; Int exponents and precisions stay at 0 or above, Bool
    // ones at 0.
    void ChangeStep(int delta);
    // A new element of value 0 after element (at the front for -1). Elements stay in place, so
    // a pointer to the first value stays valid and sees the new first value.
    void InsertElement(int element);
    // Removes the element when at least two remain, the later ones moving up in place.
    void RemoveElement(int element);
    // Queues the step and range text in parentheses at (x, y) ("(..)" with showDetails off;
    // nothing for Bool leaves); its width.
    float DrawDetails(CPanelFont& font, float x, float y, const D3DXCOLOR& colour, float scale,
                      bool showDetails) const;

  private:
    bool m_filterMatch = true;
    CLeafInfo m_info;
    std::deque<CValue> m_values;  // a deque, so growing an array keeps the first value in place
    int m_selectedElement = 0;
  };

private:
  template <size_t> using CFloatArg = float;
  template <size_t N, class = std::make_index_sequence<N>> struct CCallbackOf;
  template <size_t N, size_t... I> struct CCallbackOf<N, std::index_sequence<I...>> {
    using Type = std::function<void(CFloatArg<I>...)>;
  };

public:
  using CCallback1 = CCallbackOf<1>::Type;
  using CCallback2 = CCallbackOf<2>::Type;
  using CCallback3 = CCallbackOf<3>::Type;
  using CCallback4 = CCallbackOf<4>::Type;
  using CCallback5 = CCallbackOf<5>::Type;

  // An empty tree with a closed root.
  TuningControl();
  virtual ~TuningControl();
  TuningControl(const TuningControl&) = delete;
  TuningControl& operator=(const TuningControl&) = delete;

  // Makes pHandler (not owned; null for none) the first to hear of panel edits.
  void SetChangeHandler(CChangeHandler* pHandler) { m_pChangeHandler = pHandler; }

  // The leaf at key, created with value 0 and its missing branches when absent.
  CLeaf& FindOrCreateLeaf(const std::string& key);
  // A leaf (not a branch) exists at key.
  bool Exists(const std::string& key);
  // The current value of the leaf's first element, valid for the life of the tree unless the
  // panel inserts or deletes elements of that leaf; uncomments the leaf and marks it used.
  float* GetValuePtr(const std::string& key);
  // As GetValuePtr; a leaf that did not exist starts with value d (its stored value stays 0).
  float* GetValuePtrWithDefault(const std::string& key, float d);

  // Register a callback under its keys and call it at once with the keys' first values
  // (missing leaves are created, last key first; all are uncommented and marked used). Binding
  // a key again adds another entry.
  void Bind(const std::string& key, const CCallback1& callback);
  void Bind2(const std::string& key1, const std::string& key2, const CCallback2& callback);
  void Bind3(const std::string& key1, const std::string& key2, const std::string& key3, const CCallback3& callback);
  void Bind4(const std::string& key1, const std::string& key2, const std::string& key3, const std::string& key4,
             const CCallback4& callback);
  void Bind5(const std::string& key1, const std::string& key2, const std::string& key3, const std::string& key4,
             const std::string& key5, const CCallback5& callback);

  // A panel edit of key: the handler may change v, the single-key bindings get v, the multi-key
  // bindings read their leaves. The caller has stored the new value in the leaf already.
  void SetValue(const std::string& key, float v);
  // Runs every binding of key again with the leaves' values.
  void FireBindings(const std::string& key);
  // Runs every binding of every table again, in key order (a record of N keys runs N times).
  void FireAllBindings();
  // Adds a rewrite rule (ECMAScript pattern matched against whole keys; sed-style format) and
  // moves the single-key bindings of every key it maps to the new key, commenting the old leaf
  // and running the moved bindings once. A rule already added is not added twice; its moves
  // still happen.
  void RebindByPattern(const std::string& pattern, const std::string& format);

  // Tags the bindings made from now on with owner (null: untagged); returns the previous tag.
  const void* SetBindingOwner(const void* owner);
  // Removes every binding tagged with owner, from every table; their leaves stay.
  void DropBindings(const void* owner);
  // How many bindings are entered under key, in all tables.
  size_t CountBindings(const std::string& key) const;

  // The tree's root branch.
  CBranch& GetRoot() { return m_root; }

  // Loads the resource "CONTROLFILE" 108 of the running program in mode 2; false when it is
  // missing or a line stopped the load.
  bool LoadControlFile();
  // Loads the lines of the named asset in mode (0 drops commented lines, 1 ignores "#", 2 keeps
  // them commented); false only when a line stopped the load.
  bool LoadFile(const std::string& assetName, int mode);
  // Parses the lines in order until one matches no line kind (false), then opens the root and
  // puts the cursor on the last cursor line's path.
  bool LoadLines(const std::vector<std::string>& lines, int mode);
  // Parses every line of the disk file at path in mode, logging each line no kind matches with
  // its number; then finishes as LoadLines does, also when the file is missing. True when the
  // file opened and every line parsed.
  bool LoadDiskFile(const std::string& path, int mode);
  // Drops every binding entered under a key the whole ECMAScript pattern (case counted) matches;
  // leaves stay. An invalid pattern throws std::regex_error and drops nothing.
  void UnbindMatching(const std::string& pattern);
  // Writes the tree to name + ".tmp", rotates name.bak1 .. name.bak5 and moves the new text into
  // place. False when the .tmp file cannot be created, with nothing else done; a text that could
  // not be written whole (backups untouched) or a failed replace is logged and leaves the
  // previous file in place.
  bool SaveToFile(const std::string& fileName);

  // Moves the cursor by delta lines, clamped to the panel's lines, and marks its node active.
  void MoveCursor(int delta);
  // Opens the branches above the node named by parts and puts the cursor on it (element as in
  // CBranch::GetLineOfPath); a hidden or missing node gives line 0.
  void SelectPath(const std::vector<std::string>& parts, int element);
  // The panel's drawing: the header with the current path and the filter some lines above
  // the cursor's line at the style's position, then the lines around the cursor (background
  // rectangles at once, texts queued on the font).
  void DrawPanel(CPanelFont& font, const CDrawParams& params);
  // The same with a bitmap font's queue and rectangles (library tuning_panel).
  void DrawPanel(Font& font, const CDrawParams& params);
  // One key press (a virtual-key code), with Control and Shift taken from GetKeyState: moves
  // the cursor, opens and closes lines, types the filter, edits the value under the cursor.
  // While "Tuning.EnableDraw" is 0 only X, which switches it on, acts.
  void OnKeyDown(unsigned virtualKey);
  // Reads the filter's names from its text, marks the tree with them and rebuilds the text.
  void ApplyFilter();
  const CVisibleFilter& GetFilter() const { return m_filter; }
  // The panel shows steps and ranges (toggled by I).
  bool IsShowingDetails() const { return m_showDetails; }

  // The cursor: null until the first MoveCursor.
  CNode* GetCurrentNode() const { return m_pCurrentNode; }
  int GetCurrentElement() const { return m_currentElement; }
  const std::string& GetCurrentPath() const { return m_currentPath; }
  int GetCurrentLine() const { return m_currentLine; }

private:
  // A multi-key binding, entered once under each of its keys.
  template <size_t N> struct CBinding {
    typename CCallbackOf<N>::Type m_callback;
    std::array<std::string, N> m_keys;
    const void* m_owner = nullptr;
  };
  struct CSingleBinding {
    CCallback1 m_callback;
    const void* m_owner = nullptr;
  };
  template <size_t N> using CTable = std::multimap<std::string, CBinding<N>>;

  struct CRewriteRule {
    std::regex m_pattern;
    std::string m_text;  // the pattern as given
    std::string m_format;
  };

  // Opens the root and puts the cursor on the last cursor line's path, as every load ends.
  void FinishLoading();
  const std::vector<std::string>& SplitKey(const std::string& key);
  // Finds or creates the leaf, uncomments it, marks its first value used and gives that value.
  float Touch(const std::string& key);
  template <size_t N> void BindN(const std::array<std::string, N>& keys, const typename CCallbackOf<N>::Type& callback);
  // Calls the record's callback with its leaves' first values, in key order.
  template <size_t N> void Call(const CBinding<N>& binding);
  // Runs the multi-key records entered under key.
  void FireMultiKey(const std::string& key);
  template <size_t N> CTable<N>& Table();
  // The key as the first matching rewrite rule rewrites it, or "" when none matches.
  std::string MapKey(const std::string& key) const;

  CVisibleFilter m_filter;
  CBranch m_root{true};
  std::unique_ptr<CStructLoader> m_pLoader;
  std::vector<std::string> m_keyParts;  // the key splitter's parts, reused between calls
  CChangeHandler* m_pChangeHandler = nullptr;
  CNode* m_pCurrentNode = nullptr;
  int m_currentElement = 0;
  std::string m_currentPath;
  int m_currentLine = 0;
  bool m_showDetails = true;
  std::multimap<std::string, CSingleBinding> m_bindings1;
  const void* m_pBindingOwner = nullptr;  // tag of new bindings
  CTable<2> m_bindings2;
  CTable<3> m_bindings3;
  CTable<4> m_bindings4;
  CTable<5> m_bindings5;
  std::vector<CRewriteRule> m_rewriteRules;
};
