/*
 * Maps the scroll offset to a range of data indexes and lays a small pool of item objects over it.
 * ReBuild derives the start position and the number of pooled lines from the viewport and item
 * size, then SetChildCount creates items, sizes the content and renders. After that, scroll events
 * pass through OnValueChanged and GetCurLineIndex to UpdateRectItem, which moves pooled objects to
 * new entries. An object's name is the record of its entry and is read back on each update, so
 * name and position must change together.
 */
#include "game_ui/scroll_list.h"

#include "engine/log.h"
#include "engine/ui/template.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>

namespace Assets::UI {

namespace {
// The index an item's name holds, or -1 when it holds none.
int IndexOfName(const std::string& name) {
    int value = -1;
    auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), value);
    // The whole name must be a number: "12" gives 12, while "12a", "-3" and an empty name give -1.
    if (ec != std::errc() || end != name.data() + name.size() || name.empty() || value < 0) return -1;
    return value;
}
}  // namespace

void ScrollList::SetMaxPerLine(int max) {
    maxPerLine = std::max(max, 1);
    ReBuild();
}

void ScrollList::SetItem(const engine::Handle<engine::GameObject>& itemTemplate) {
    if (!itemTemplate) return;
    item = itemTemplate;
    auto t = engine::ui::RectTransform::Of(*item);
    // PositionOf gives top-left corners, so the template gets a top-left pivot before items are
    // instantiated from it.
    t->pivot = {0, 1};
    itemSize = t->sizeDelta;
    ReBuild();
}

void ScrollList::SetViewPort(Vector2 port) {
    // A rebuild scrolls back to the top, so an unchanged size must not cause one.
    if (Vector2::Approximately(port, viewPort)) return;
    viewPort = port;
    ReBuild();
}

bool ScrollList::ItemSizeUsable() const {
    const float size = arrangement == Arrangement::Horizontal ? itemSize.x : itemSize.y;
    return std::isfinite(size) && size > 0;
}

float ScrollList::ContentHeight() const { return content ? content->sizeDelta.y : 0; }
float ScrollList::ContentWidth() const { return content ? content->sizeDelta.x : 0; }

// Fills a line first, then moves to the next, with y falling downwards. For index 7 with 3 per
// line, p is 1 and l is 2: items of 100 by 50 with spaces of 10 and 5 lie at startPos plus (110,
// -110) when vertical, and plus (220, -55) when horizontal.
engine::ui::Vector3 ScrollList::PositionOf(int index) const {
    const int m = std::max(maxPerLine, 1);
    const float p = static_cast<float>(index % m), l = static_cast<float>(index / m);
    if (arrangement == Arrangement::Vertical)
        return {startPos.x + (itemSize.x * p + columuSpace * p), startPos.y + (-itemSize.y * l - rowSpace * l), 0};
    return {startPos.x + (itemSize.x * l + columuSpace * l), startPos.y + (-itemSize.y * p - rowSpace * p), 0};
}

void ScrollList::Start() {
    if (maxPerLine == 0) maxPerLine = 1;
    items.clear();
    contains.clear();
    outOfContains.clear();
    scrollRect = GetComponent<engine::ui::ScrollRect>();
    content = scrollRect ? scrollRect->content : engine::Handle<engine::ui::RectTransform>();
    if (!content) {
        engine::Log(engine::LogLevel::Info,
                    "ScrollRect " + gameObject().name() + " Has No Content, Please Check And Retry.");
        return;
    }
    // Replaces a size given through SetViewPort before Start.
    viewPort = scrollRect->viewRect().rect().size();
    // With anchors and pivot in the top-left corner, sizeDelta is the content's full size and
    // anchoredPosition its scroll offset, as SetChildCount and GetCurLineIndex assume.
    content->anchorMax = {0, 1};
    content->anchorMin = {0, 1};
    content->pivot = {0, 1};
    ReBuild();
}

void ScrollList::ReBuild() {
    // Lets SetItem and Start come in either order: whichever completes the set does the layout.
    if (!scrollRect || !content || !item) return;
    ResetChildren();
    const float m = static_cast<float>(maxPerLine);
    totalCount = 0;
    if (!ItemSizeUsable()) {
        if (!warnedSize_)
            engine::Log(engine::LogLevel::Warning,
                        "ScrollList " + gameObject().name() +
                            ": the item has no size in the scrolling direction; nothing is shown");
        warnedSize_ = true;
    } else if (arrangement == Arrangement::Vertical) {
        startPos = {0, -marginTop};
        const int lines = static_cast<int>(std::ceil(viewPort.y / itemSize.y));
        switch (horizontalAlign) {
            case HorizontalAlign::Left:
                startPos.x = marginLeft;
                break;
            case HorizontalAlign::Middle:
                // Centres a whole line: 3 items of 100 with spaces of 10 span 320, so a viewport
                // of 400 gives 200 - 160 = 40.
                startPos.x = viewPort.x * 0.5f - (itemSize.x * m + columuSpace * (m - 1)) * 0.5f;
                break;
            case HorizontalAlign::Right:
                startPos.x = viewPort.x - marginRight - itemSize.x * m - columuSpace * (m - 1);
                break;
        }
        // Counts lines, not items. The extra line covers a view that cuts through the first and
        // last line: a viewport of 200 with items of 50 gives 4 + 1 = 5.
        totalCount = lines + 1;
    } else if (arrangement == Arrangement::Horizontal) {
        startPos = {marginLeft, 0};
        const int lines = static_cast<int>(std::ceil(viewPort.x / itemSize.x));
        switch (verticalAlign) {
            case VerticalAlign::Top:
                startPos.y = -marginTop;
                break;
            case VerticalAlign::Middle:
                startPos.y = -(viewPort.y * 0.5f - (itemSize.y * m + rowSpace * (m - 1)) * 0.5f);
                break;
            case VerticalAlign::Bottom:
                // For a viewport of 400, a bottom margin of 10 and 3 items of 100 with spaces of
                // 10, this is -(400 - 10 - 300 - 20) = -70.
                startPos.y = -(viewPort.y - marginBottom - itemSize.y * m - rowSpace * (m - 1));
                break;
        }
        totalCount = lines + 1;
    }
    // A usable size arms the warning again for a later bad template.
    if (ItemSizeUsable()) warnedSize_ = false;
    SetChildCount(childCount, false);
    BackTop();
    // Keeps rebuilds from stacking up listeners; those added to this event elsewhere go as well.
    scrollRect->onValueChanged.RemoveAllListeners();
    // The scroll view may outlive the list: the listener holds a handle.
    scrollRect->onValueChanged.AddListener([self = HandleOf(*this)](Vector2 v) {
        if (ScrollList* list = self.get()) list->OnValueChanged(v);
    });
}

void ScrollList::SetChildCount(int value, bool /*forceRender: every count change renders all*/) {
    childCount = std::max(value, 0);
    // Without a layout only the count is stored; ReBuild passes it in again later.
    if (totalCount <= 0) return;
    const int n = static_cast<int>(items.size());
    const int cap = totalCount * maxPerLine;
    // The pool only grows here, up to the cap: 5 lines of 3 make 15 objects even for 1000 entries.
    // After a lower count, UpdateRectItem deactivates the surplus.
    if (n < value && n < cap) {
        const int last = std::min(value, cap);
        for (int index = n; index < last; ++index) {
            auto t = CreateItem(index);
            t->SetLocalPosition(PositionOf(index));
        }
    }
    if (!content) return;
    const float lines = std::ceil(static_cast<float>(childCount) / static_cast<float>(maxPerLine));
    if (arrangement != Arrangement::Horizontal) {
        const float height = marginTop + marginBottom + itemSize.y * lines + rowSpace * (lines - 1);
        content->sizeDelta = {viewPort.x, height};
        // Pulls the view back when the content has shrunk: a height of 1000 in a viewport of 400
        // allows an offset of at most 600. This must precede GetCurLineIndex, which reads the
        // offset.
        if (height > viewPort.y && content->anchoredPosition.y > height - viewPort.y)
            content->anchoredPosition = {content->anchoredPosition.x, height - viewPort.y};
    } else {
        const float width = marginLeft + marginRight + itemSize.x * lines + columuSpace * (lines - 1);
        content->sizeDelta = {width, viewPort.y};
        // Scrolling right makes x negative, so the same sizes give a lower limit of -600.
        if (width > viewPort.x && content->anchoredPosition.x < viewPort.x - width)
            content->anchoredPosition = {viewPort.x - width, content->anchoredPosition.y};
    }
    UpdateRectItem(GetCurLineIndex(), true);
}

engine::Handle<engine::ui::RectTransform> ScrollList::CreateItem(int index) {
    auto children = content->gameObject().children();
    engine::Handle<engine::GameObject> object;
    // Takes back the content's existing child at this place, so a rebuild reuses the objects
    // ResetChildren deactivated. They stay inactive until UpdateRectItem shows them.
    if (static_cast<int>(children.size()) > index) {
        object = children[static_cast<std::size_t>(index)];
    } else {
        object = engine::ui::Instantiate(*item);
        engine::ui::RectTransform::Of(*object)->SetParent(content->gameObject().handle());
        engine::ui::RectTransform::Of(*object)->localScale = {1, 1, 1};
    }
    object->SetName(std::to_string(index));
    auto t = engine::ui::RectTransform::Of(*object);
    items.push_back(t);
    return t;
}

void ScrollList::ResetChildren() {
    items.clear();
    if (!content) return;
    for (const auto& child : content->gameObject().children())
        if (child) child->SetActive(false);
}

int ScrollList::GetCurLineIndex() const {
    if (!content) return 0;
    if (arrangement == Arrangement::Vertical) {
        const float y = content->anchoredPosition.y;
        const float v = y > -0.1f ? y : -0.1f - marginTop;
        const float line = rowSpace + itemSize.y;
        if (!(line > 0)) return 0;
        return static_cast<int>(std::floor(std::abs(v) / line));
    }
    if (arrangement == Arrangement::Horizontal) {
        const float x = content->anchoredPosition.x;
        const float v = x < 0.1f ? x : 0.1f - marginLeft;
        const float line = columuSpace + itemSize.x;
        if (!(line > 0)) return 0;
        return static_cast<int>(std::floor(std::abs(v) / line));
    }
    return 0;
}

void ScrollList::UpdateRectItem(int curLineIndex, bool forceRender) {
    // BackBottom can pass a negative line when the list has few lines; the shown items then stay
    // as they are.
    if (curLineIndex < 0) return;
    startIndex = curLineIndex * maxPerLine;
    endIndex = std::min((curLineIndex + totalCount) * maxPerLine, childCount);
    contains.Reset(startIndex, endIndex - startIndex);
    outOfContains.clear();
    // First pass: sorts the pool by name into items that already show a wanted entry, which stay
    // put, and items free for reuse.
    for (int k = 0; k < static_cast<int>(items.size()); ++k) {
        engine::ui::RectTransform* t = items[static_cast<std::size_t>(k)].get();
        if (!t) continue;  // destroyed by other code
        const int i = IndexOfName(t->gameObject().name());
        // Two items naming one index: the later is free for reuse.
        if (i < startIndex || i >= endIndex || contains.Has(i)) {
            outOfContains.push_back(k);
            t->gameObject().SetActive(false);
        } else {
            t->gameObject().SetActive(true);
            contains.Set(i, k);
        }
    }
    std::size_t nextFree = 0;
    // Second pass: gives each entry without an item a free one. Moved items are always rendered,
    // kept ones only when forced.
    for (int i = startIndex; i < endIndex; ++i) {
        const int found = contains.At(i);
        if (found < 0) {
            if (nextFree >= outOfContains.size()) break;  // the pool ran out (items destroyed elsewhere)
            const int k = outOfContains[nextFree++];
            auto& t = items[static_cast<std::size_t>(k)];
            t->gameObject().SetActive(true);
            t->SetLocalPosition(PositionOf(i));
            t->gameObject().SetName(std::to_string(i));
            if (onItemRender) onItemRender(i, t);
        } else if (forceRender && onItemRender) {
            onItemRender(i, items[static_cast<std::size_t>(found)]);
        }
    }
    // Leaves only the items still unused in the list.
    outOfContains.erase(outOfContains.begin(), outOfContains.begin() + static_cast<std::ptrdiff_t>(nextFree));
    scrollLineIndex = curLineIndex;
}

void ScrollList::OnValueChanged(Vector2) {
    const int line = GetCurLineIndex();
    // Movement within a line needs no update, and on a line change the kept items are not rendered
    // again.
    if (line != scrollLineIndex) UpdateRectItem(line, false);
}

void ScrollList::RefreshView() {
    for (auto& t : items) {
        if (!t) continue;
        const int i = IndexOfName(t->gameObject().name());
        if (i < 0) continue;
        t->SetLocalPosition(PositionOf(i));
        t->gameObject().SetName(std::to_string(i));
    }
}

void ScrollList::AddChild(int index) {
    if (index < 0) return;
    startIndex = maxPerLine * scrollLineIndex;
    endIndex = maxPerLine * (scrollLineIndex + totalCount);
    // Renders the visible entries during the call, so the caller's data must already include the
    // new entry. The index itself is only checked.
    SetChildCount(childCount + 1, false);
    RefreshView();
}

void ScrollList::RemoveChild(int index) {
    if (index < 0 || index >= childCount) return;
    startIndex = maxPerLine * scrollLineIndex;
    endIndex = maxPerLine * (scrollLineIndex + totalCount);
    SetChildCount(childCount - 1, false);
    RefreshView();
}

void ScrollList::BackTop() {
    if (!content) return;
    content->SetLocalPosition({0, 0, 0});
    // The explicit update forces a render, which OnValueChanged would not do.
    UpdateRectItem(0, true);
}

void ScrollList::BackBottom() {
    if (!content) return;
    if (arrangement == Arrangement::Vertical) content->SetLocalPosition({0, ContentHeight() - viewPort.y, 0});
    else content->SetLocalPosition({viewPort.x - ContentWidth(), 0, 0});
    const int m = std::max(maxPerLine, 1);
    const int lines = static_cast<int>(std::ceil(static_cast<float>(childCount) / static_cast<float>(m)));
    UpdateRectItem(lines + 1 - totalCount, true);
}

}  // namespace Assets::UI
