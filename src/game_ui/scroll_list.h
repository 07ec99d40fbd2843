// Assets.UI.ScrollList: a recycling list or grid of identical items inside a
// scroll view (engine/ui/scroll_rect.h, on the same object), keeping alive
// only the items of the visible lines plus one. Items that scroll out are
// moved to the entries that come in and filled again through onItemRender.
// Each live item's object is named with the decimal index it shows.
//
// Names fixed by the scripts: columuSpace, SetVerticle (sic).
//
// Where the behaviour leaves a choice open:
// - maxPerLine below 1 is stored as 1 (SetMaxPerLine(0) reads back 1): a line
//   holds at least one item, so no count divides by zero.
// - An item with no size in the scrolling direction (0, negative or not a
//   number) cannot be laid out: the list keeps its count, shows nothing
//   (totalCount 0) and says so once in the log, until a template with a size
//   is set. The first visible line is 0 while a line has no height.
// - An item object renamed by other code holds no index: it counts as
//   outside the shown range and is reused; RefreshView leaves it where it is.
#pragma once

#include "engine/behaviour.h"
#include "engine/ui/math.h"
#include "engine/ui/rect_transform.h"
#include "engine/ui/scroll_rect.h"

#include <functional>
#include <vector>

namespace Assets::UI {

// The list's map from data index to position in the pool, for the indexes
// shown: a window of slots from the first shown index, whose storage is kept
// between updates, so a line change allocates nothing for it.
class IndexWindow {
public:
    void Reset(int first, int count) {
        first_ = first;
        slots_.assign(static_cast<std::size_t>(count > 0 ? count : 0), -1);
    }
    void clear() { slots_.clear(); }
    bool Has(int index) const { return In(index) && slots_[Slot(index)] >= 0; }
    // Position of the index's item; -1 when none.
    int At(int index) const { return In(index) ? slots_[Slot(index)] : -1; }
    void Set(int index, int position) {
        if (In(index)) slots_[Slot(index)] = position;
    }

private:
    bool In(int index) const { return index >= first_ && index - first_ < static_cast<int>(slots_.size()); }
    std::size_t Slot(int index) const { return static_cast<std::size_t>(index - first_); }
    int first_ = 0;
    std::vector<int> slots_;
};

class ScrollList : public engine::Behaviour {
public:
    enum class Arrangement { Horizontal = 0, Vertical = 1 };
    enum class HorizontalAlign { Left = 0, Middle = 1, Right = 2 };
    enum class VerticalAlign { Top = 0, Middle = 1, Bottom = 2 };
    using OnItemRender = std::function<void(int index, engine::Handle<engine::ui::RectTransform> item)>;
    using Vector2 = engine::ui::Vector2;

    OnItemRender onItemRender;
    Arrangement arrangement = Arrangement::Vertical;
    float rowSpace = 0;
    float columuSpace = 0;
    HorizontalAlign horizontalAlign = HorizontalAlign::Left;
    VerticalAlign verticalAlign = VerticalAlign::Top;
    float marginTop = 0, marginBottom = 0, marginLeft = 0, marginRight = 0;
    engine::Handle<engine::GameObject> item;
    engine::Handle<engine::ui::ScrollRect> scrollRect;
    Vector2 viewPort;
    engine::Handle<engine::ui::RectTransform> content;
    Vector2 itemSize;
    std::vector<engine::Handle<engine::ui::RectTransform>> items;
    IndexWindow contains;
    std::vector<int> outOfContains;
    int childCount = 0;
    int scrollLineIndex = 0;
    int totalCount = 0;
    Vector2 startPos;
    int startIndex = 0, endIndex = 0;
    int maxPerLine = 0;

    int MaxPerLine() const { return maxPerLine; }
    void SetMaxPerLine(int max);
    engine::Handle<engine::GameObject> Child() const { return item; }
    void SetItem(const engine::Handle<engine::GameObject>& itemTemplate);
    int ChildCount() const { return childCount; }
    void SetChildCount(int value, bool forceRender);
    Vector2 ViewPort() const { return viewPort; }
    void SetViewPort(Vector2 port);

    void Start() override;
    void ReBuild();
    void UpdateRectItem(int curLineIndex, bool forceRender);
    int GetCurLineIndex() const;
    void RefreshView();
    void RefreshViewItem() { UpdateRectItem(scrollLineIndex, true); }
    void AddChild(int index);
    void RemoveChild(int index);
    void BackTop();
    void BackBottom();
    void SetArrangement(int arr) { arrangement = static_cast<Arrangement>(arr); }
    void SetHorizontal(int h) { horizontalAlign = static_cast<HorizontalAlign>(h); }
    void SetVerticle(int v) { verticalAlign = static_cast<VerticalAlign>(v); }
    void OnValueChanged(Vector2 position);
    engine::Handle<engine::ui::RectTransform> CreateItem(int index);
    void ResetChildren();

    // The item-position formula.
    engine::ui::Vector3 PositionOf(int index) const;

private:
    bool ItemSizeUsable() const;
    float ContentHeight() const;
    float ContentWidth() const;
    bool warnedSize_ = false;
};

}  // namespace Assets::UI
