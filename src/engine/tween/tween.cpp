/*
 * Animates a UI transform's rotation, Y position or scale by moving pooled records forward on each
 * Update of a driver behaviour. The factory functions fill a record in the driver's World,
 * creating the driver on first need, and hand back a slot and generation that later calls look up
 * again. Advance moves the top-level tweens first and the sequences after them; both paths capture
 * the start value on a tween's first move, write the eased value, and release the record before
 * its callback runs. Callbacks may add records and so reallocate the pools, which is why
 * references into them must not be used after a callback.
 */
#include "engine/tween/tween.h"

#include "engine/behaviour.h"
#include "engine/game_object.h"
#include "engine/time.h"
#include "engine/ui/rect_transform.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <utility>

namespace engine::tween {

namespace {

constexpr float kPi = 3.14159265358979f;
// Step ends are compared with this tolerance, so a fixed-delta run whose
// float deltas sum to a hair under a boundary still lands on it.
constexpr double kTimeTolerance = 1e-5;
constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();

// Selects which components of from and to count: PositionY uses index 0 alone, the other two use
// all three.
enum class Property : std::uint8_t { Rotation, PositionY, Scale };

// What the per-frame pass reads, in one cache line; the callbacks live in a
// parallel array (World::callbacks).
struct TweenRecord {
    Handle<ui::RectTransform> target;
    // Filled by Capture on the first move; until then it may still hold values from the slot's
    // previous tween.
    float from[3] = {0, 0, 0};
    float to[3] = {0, 0, 0};
    float duration = 0;
    float elapsed = 0;
    std::int64_t createdFrame = 0;
    // Starts at 1 so that a default-constructed handle, which has generation 0, does not match a
    // fresh record in slot 0.
    std::uint32_t generation = 1;
    Property property = Property::Scale;
    Ease ease = kDefaultEase;
    bool alive = false;
    // True from creation until Append. Advance and Complete pass over a tween without it, leaving
    // it to its sequence.
    bool topLevel = false;
    bool begun = false;
};

struct Step {
    std::uint32_t tween = kNone;  // kNone: a callback
    double end = 0;               // sequence time at which the step is done
    std::function<void()> callback;
};

struct SequenceRecord {
    std::vector<Step> steps;
    double elapsed = 0;
    double duration = 0;
    // Index of the first unfinished step. The tweens of earlier steps are already released, and
    // their slots may belong to other tweens by now.
    std::size_t next = 0;
    std::int64_t createdFrame = 0;
    std::uint32_t generation = 1;
    bool alive = false;
};

// Brings an angle into -180 to 180. fmod keeps the sign and leaves a magnitude below 360, so one
// correction is enough: 270 becomes -90, and -190 becomes 170.
float WrapDegrees(float d) {
    d = std::fmod(d, 360.0f);
    if (d > 180.0f) d -= 360.0f;
    if (d < -180.0f) d += 360.0f;
    return d;
}

// The target, unless it is gone or was itself destroyed this frame. (A
// destroyed game object takes its components at the end of the frame; until
// then they are still there, as everywhere in the engine.)
ui::RectTransform* LiveTarget(const TweenRecord& t) {
    ui::RectTransform* r = t.target.get();
    return r && !r->isDestroyPending() ? r : nullptr;
}

void Capture(TweenRecord& t, ui::RectTransform& target) {
    switch (t.property) {
        case Property::Rotation: {
            // With a current angle of 350 and a target of 10, the difference -340 wraps to 20, so
            // from becomes -10 and the turn covers 20 degrees instead of 340.
            const Vector3 e = target.localEulerAngles();
            const float cur[3] = {e.x, e.y, e.z};
            // Start from the angle equivalent to the current one that lies
            // within half a turn of the target: the shortest way round.
            for (int i = 0; i < 3; ++i) t.from[i] = t.to[i] - WrapDegrees(t.to[i] - cur[i]);
            break;
        }
        case Property::PositionY:
            t.from[0] = target.localPosition().y;
            break;
        case Property::Scale:
            t.from[0] = target.localScale.x;
            t.from[1] = target.localScale.y;
            t.from[2] = target.localScale.z;
            break;
    }
}

inline void Apply(const TweenRecord& t, ui::RectTransform& target, float progress) {
    // The end value is written exactly, not as a sum that may miss it.
    const bool end = progress >= 1.0f;
    const float e = end ? 1.0f : Evaluate(t.ease, progress);
    // The Back eases give e below 0 or above 1, so the value may pass outside from and to on the
    // way. Going from 1 to 2 with OutQuad at half time, e is 0.75 and the value 1.75.
    auto at = [&](int i) { return end ? t.to[i] : t.from[i] + (t.to[i] - t.from[i]) * e; };
    switch (t.property) {
        case Property::Rotation:
            target.SetLocalEulerAngles({at(0), at(1), at(2)});
            break;
        case Property::PositionY: {
            // Reads the position afresh on each update, so changes made elsewhere to x and z
            // survive the tween.
            Vector3 p = target.localPosition();
            p.y = at(0);
            target.SetLocalPosition(p);
            break;
        }
        case Property::Scale:
            target.localScale = {at(0), at(1), at(2)};
            break;
    }
}

class World {
public:
    std::vector<TweenRecord> tweens;
    std::vector<std::function<void()>> callbacks;  // by tween slot
    std::vector<SequenceRecord> sequences;

    // Returns null for a stale handle. The pointer holds until the pool next grows, so do not keep
    // it across NewTween or a callback.
    TweenRecord* FindTween(std::uint32_t slot, std::uint32_t generation) {
        if (slot >= tweens.size() || tweens[slot].generation != generation || !tweens[slot].alive) return nullptr;
        return &tweens[slot];
    }
    SequenceRecord* FindSequence(std::uint32_t slot, std::uint32_t generation) {
        if (slot >= sequences.size() || sequences[slot].generation != generation || !sequences[slot].alive)
            return nullptr;
        return &sequences[slot];
    }

    // Resets the playback state but not the target, property, end value or duration, which
    // MakeTween must fill in. A reused slot keeps the generation that ReleaseTween raised, so
    // handles to its former tween stay stale.
    std::uint32_t NewTween() {
        std::uint32_t slot;
        if (!freeTweens_.empty()) {
            slot = freeTweens_.back();
            freeTweens_.pop_back();
        } else {
            slot = static_cast<std::uint32_t>(tweens.size());
            tweens.emplace_back();
            callbacks.emplace_back();
        }
        TweenRecord& t = tweens[slot];
        t.alive = true;
        t.topLevel = true;
        t.begun = false;
        t.elapsed = 0;
        t.ease = kDefaultEase;
        t.createdFrame = Time::frameCount();
        return slot;
    }
    std::uint32_t NewSequence() {
        std::uint32_t slot;
        if (!freeSequences_.empty()) {
            slot = freeSequences_.back();
            freeSequences_.pop_back();
        } else {
            slot = static_cast<std::uint32_t>(sequences.size());
            sequences.emplace_back();
        }
        SequenceRecord& s = sequences[slot];
        s.alive = true;
        s.steps.clear();
        s.elapsed = 0;
        s.duration = 0;
        s.next = 0;
        s.createdFrame = Time::frameCount();
        return slot;
    }
    void ReleaseTween(std::uint32_t slot) {
        TweenRecord& t = tweens[slot];
        // A second release must do nothing: it would put the slot on the free list twice, and two
        // new tweens would then share one record.
        if (!t.alive) return;
        t.alive = false;
        t.topLevel = false;
        t.target.reset();
        callbacks[slot] = nullptr;
        ++t.generation;
        freeTweens_.push_back(slot);
    }
    void ReleaseSequence(std::uint32_t slot) {
        SequenceRecord& s = sequences[slot];
        if (!s.alive) return;
        s.alive = false;
        // Starts at next because finished steps have given up their slots; releasing those again
        // could end an unrelated tween. The tweens dropped here do not run their callbacks.
        for (std::size_t i = s.next; i < s.steps.size(); ++i)
            if (s.steps[i].tween != kNone) ReleaseTween(s.steps[i].tween);
        s.steps.clear();  // keeps the capacity for the next sequence in this slot
        ++s.generation;
        freeSequences_.push_back(slot);
    }

    // Runs a tween's callback after releasing it, so the callback may start
    // new tweens (which can move the pools) without harm.
    void Finish(std::uint32_t slot, bool withCallback) {
        // The callback has to be moved out first, since ReleaseTween clears the stored one.
        std::function<void()> callback = withCallback ? std::move(callbacks[slot]) : nullptr;
        ReleaseTween(slot);
        if (callback) callback();
    }

    void Advance(float dt) {
        const std::int64_t frame = Time::frameCount();
        // The count is fixed before the loop, so tweens that callbacks add at the end are not
        // visited. One placed in a reused slot further on is caught by the createdFrame test.
        const std::size_t tweenCount = tweens.size();
        for (std::size_t i = 0; i < tweenCount; ++i) {
            TweenRecord& t = tweens[i];
            // Nothing made during this frame moves before the next one.
            if (!t.alive || !t.topLevel || t.createdFrame == frame) continue;
            ui::RectTransform* target = LiveTarget(t);
            if (!target) {
                ReleaseTween(static_cast<std::uint32_t>(i));
                continue;
            }
            if (!t.begun) {
                Capture(t, *target);
                t.begun = true;
            }
            t.elapsed += dt;
            // A zero duration counts as done at the first update, so the division below is not
            // reached. Time left over after the end is dropped here, whereas a sequence carries it
            // into its next step.
            const bool done = t.elapsed >= t.duration - kTimeTolerance;
            Apply(t, *target, done ? 1.0f : t.elapsed / t.duration);
            if (done) Finish(static_cast<std::uint32_t>(i), true);
        }
        const std::size_t sequenceCount = sequences.size();
        for (std::size_t i = 0; i < sequenceCount; ++i)
            if (sequences[i].alive && sequences[i].createdFrame != frame)
                AdvanceSequence(static_cast<std::uint32_t>(i), dt);
    }

    // Passes through as many steps as the elapsed time covers. Take a tween ending at 0.1, a
    // callback at 0.1 and a second tween ending at 0.3: when elapsed goes from 0.08 to 0.12, the
    // first tween ends, the callback runs, and the second starts at progress (0.12 - 0.1) / 0.2 =
    // 0.1.
    void AdvanceSequence(std::uint32_t slot, float dt) {
        // Kept so that the lookup fails if a callback ends this sequence, even when a new one has
        // already taken the slot.
        const std::uint32_t generation = sequences[slot].generation;
        sequences[slot].elapsed += dt;
        // Callbacks may create sequences (moving the pool) or end this one:
        // look the record up again after each.
        while (SequenceRecord* s = FindSequence(slot, generation)) {
            // Also true for a sequence with no steps, which is therefore released the first time
            // it is advanced. Steps that the last callback appends are seen here and play on.
            if (s->next == s->steps.size()) {
                ReleaseSequence(slot);
                return;
            }
            Step& step = s->steps[s->next];
            const bool done = s->elapsed >= step.end - kTimeTolerance;
            if (step.tween == kNone) {
                if (!done) return;
                // Moved to a local because the callback may append steps, which can reallocate the
                // vector holding it. Moving next on before the call keeps the step from running
                // again.
                std::function<void()> callback = std::move(step.callback);
                ++s->next;
                if (callback) callback();
                continue;
            }
            // No generation check is needed: while a tween belongs to a sequence, its release
            // comes from that sequence alone.
            TweenRecord& t = tweens[step.tween];
            ui::RectTransform* target = LiveTarget(t);
            if (!target) {
                ReleaseSequence(slot);
                return;
            }
            if (!t.begun) {
                Capture(t, *target);
                t.begun = true;
            }
            // The previous step may end up to the tolerance early, which makes the progress
            // slightly negative; Evaluate clamps that to 0. A zero-length step shares its end with
            // the step before it, so it is already done when reached and nothing is divided by
            // zero.
            const double start = step.end - t.duration;
            Apply(t, *target, done ? 1.0f : static_cast<float>((s->elapsed - start) / t.duration));
            if (!done) return;
            // Copied out because the callback run by Finish may reallocate the steps or release
            // the sequence, leaving step and s dangling.
            const std::uint32_t tween = step.tween;
            ++s->next;
            Finish(tween, true);
        }
    }

private:
    std::vector<std::uint32_t> freeTweens_;
    std::vector<std::uint32_t> freeSequences_;
};

class TweenDriver final : public Behaviour {
public:
    World world;
    void Update() override { world.Advance(Time::deltaTime()); }
};

// Holds a handle and not a pointer, so a driver that has been destroyed reads as null and Current
// then builds a new one.
Handle<TweenDriver>& DriverHandle() {
    static Handle<TweenDriver> driver;
    return driver;
}

// The current engine's tweens, or null when none were made there.
World* Existing() {
    TweenDriver* d = DriverHandle().get();
    return d && !d->isDestroyPending() ? &d->world : nullptr;
}

// Creates the driver when there is none. Queries go through Existing instead, so asking about
// tweens does not bring a driver into being.
World& Current() {
    if (World* w = Existing()) return *w;
    auto object = GameObject::Create("[Tweens]");
    Object::DontDestroyOnLoad(*object);
    DriverHandle() = object->AddComponent<TweenDriver>();
    return DriverHandle()->world;
}

}  // namespace

// The friend named by Tween and Sequence, through which the code here reads and sets their private
// slot and generation. It has to stay outside the unnamed namespace, or it would be a different
// type from the one the header befriends.
struct Access {
    static Tween MakeTween(std::uint32_t slot, std::uint32_t generation) {
        Tween t;
        t.slot_ = slot;
        t.generation_ = generation;
        return t;
    }
    static Sequence MakeSequence(std::uint32_t slot, std::uint32_t generation) {
        Sequence s;
        s.slot_ = slot;
        s.generation_ = generation;
        return s;
    }
    static TweenRecord* Find(const Tween& t) {
        World* w = Existing();
        return w ? w->FindTween(t.slot_, t.generation_) : nullptr;
    }
    static SequenceRecord* Find(const Sequence& s) {
        World* w = Existing();
        return w ? w->FindSequence(s.slot_, s.generation_) : nullptr;
    }
    static std::uint32_t Slot(const Tween& t) { return t.slot_; }
};

namespace {

// Expects three floats at to, whatever the property. The target is checked before the pool is
// touched, so a throw leaves no half-filled record behind.
Tween MakeTween(const Handle<ui::RectTransform>& target, Property property, const float* to, float duration) {
    if (!target) throw std::invalid_argument("a tween needs a live target");
    World& w = Current();
    const std::uint32_t slot = w.NewTween();
    TweenRecord& t = w.tweens[slot];
    t.target = target;
    t.property = property;
    for (int i = 0; i < 3; ++i) t.to[i] = to[i];
    // Negative durations become 0, and so does NaN, because std::max returns its first argument
    // when the comparison is false. Such a tween jumps to its end value at its first update.
    t.duration = std::max(0.0f, duration);
    return Access::MakeTween(slot, t.generation);
}

}  // namespace

float Evaluate(Ease ease, float t) {
    t = std::clamp(t, 0.0f, 1.0f);
    // c1 sets how far the Back curves overshoot, about a tenth of the range: at t = 0.5 InBack
    // gives roughly -0.088 and OutBack 1.088.
    constexpr float c1 = 1.70158f, c2 = c1 * 1.525f, c3 = c1 + 1;
    switch (ease) {
        case Ease::Linear:
            return t;
        case Ease::InSine:
            return 1 - std::cos(t * kPi / 2);
        case Ease::OutSine:
            return std::sin(t * kPi / 2);
        case Ease::InOutSine:
            return -(std::cos(kPi * t) - 1) / 2;
        case Ease::InQuad:
            return t * t;
        case Ease::OutQuad:
            return 1 - (1 - t) * (1 - t);
        case Ease::InOutQuad:
            // Each InOut curve joins two mirrored halves that meet at 0.5. Here 0.25 gives 0.125
            // and 0.75 gives 0.875.
            return t < 0.5f ? 2 * t * t : 1 - 2 * (1 - t) * (1 - t);
        case Ease::InCubic:
            return t * t * t;
        case Ease::OutCubic:
            return 1 - (1 - t) * (1 - t) * (1 - t);
        case Ease::InOutCubic:
            return t < 0.5f ? 4 * t * t * t : 1 - 4 * (1 - t) * (1 - t) * (1 - t);
        case Ease::InQuart:
            return t * t * t * t;
        case Ease::OutQuart:
            return 1 - (1 - t) * (1 - t) * (1 - t) * (1 - t);
        case Ease::InOutQuart:
            return t < 0.5f ? 8 * t * t * t * t : 1 - 8 * (1 - t) * (1 - t) * (1 - t) * (1 - t);
        case Ease::InExpo:
            // The power is still about 0.001 at t = 0, so the exact 0 has to be returned
            // separately. OutExpo has the same gap at t = 1, and InOutExpo a smaller one at both
            // ends.
            return t == 0 ? 0 : std::pow(2.0f, 10 * t - 10);
        case Ease::OutExpo:
            return t == 1 ? 1 : 1 - std::pow(2.0f, -10 * t);
        case Ease::InOutExpo:
            if (t == 0 || t == 1) return t;
            return t < 0.5f ? std::pow(2.0f, 20 * t - 10) / 2 : (2 - std::pow(2.0f, -20 * t + 10)) / 2;
        case Ease::InBack:
            return c3 * t * t * t - c1 * t * t;
        case Ease::OutBack:
            return 1 + c3 * (t - 1) * (t - 1) * (t - 1) + c1 * (t - 1) * (t - 1);
        case Ease::InOutBack:
            return t < 0.5f ? (2 * t) * (2 * t) * ((c2 + 1) * 2 * t - c2) / 2
                            : ((2 * t - 2) * (2 * t - 2) * ((c2 + 1) * (t * 2 - 2) + c2) + 2) / 2;
    }
    // Reached for a value that is not an enumerator; it then behaves as Linear.
    return t;
}

namespace {
// Must list the names in the order of the Ease enumerators, since the lookups in both directions
// convert between index and enumerator by a cast.
constexpr std::string_view kEaseNames[] = {"Linear",    "InSine",    "OutSine",    "InOutSine", "InQuad",
                                           "OutQuad",   "InOutQuad", "InCubic",    "OutCubic",  "InOutCubic",
                                           "InQuart",   "OutQuart",  "InOutQuart", "InExpo",    "OutExpo",
                                           "InOutExpo", "InBack",    "OutBack",    "InOutBack"};
}

std::optional<Ease> EaseFromName(std::string_view name) {
    for (std::size_t i = 0; i < std::size(kEaseNames); ++i)
        if (kEaseNames[i] == name) return static_cast<Ease>(i);
    return std::nullopt;
}

// Gives an empty view for a value beyond the table.
std::string_view EaseName(Ease ease) {
    const auto i = static_cast<std::size_t>(ease);
    return i < std::size(kEaseNames) ? kEaseNames[i] : std::string_view{};
}

bool Tween::isActive() const { return Access::Find(*this) != nullptr; }

// May be called while the tween plays. The start value and elapsed time stay, so the transform can
// jump onto the new curve at the next update.
Tween& Tween::SetEase(Ease ease) {
    if (TweenRecord* t = Access::Find(*this)) t->ease = ease;
    return *this;
}

// Replaces an earlier callback instead of adding to it. Existing cannot be null here, as Find has
// just succeeded through it.
Tween& Tween::OnComplete(std::function<void()> callback) {
    if (Access::Find(*this)) Existing()->callbacks[slot_] = std::move(callback);
    return *this;
}

// Unlike LiveTarget, this still returns a transform whose destruction is pending.
ui::RectTransform* Tween::target() const {
    TweenRecord* t = Access::Find(*this);
    return t ? t->target.get() : nullptr;
}

float Tween::duration() const {
    TweenRecord* t = Access::Find(*this);
    return t ? t->duration : 0;
}

bool Sequence::isActive() const { return Access::Find(*this) != nullptr; }

// Each step stores its end as the running total, so tweens of 0.2 and 0.3 seconds end at 0.2 and
// 0.5. If the sequence has finished, the call returns before touching the tween, which goes on
// playing by itself. The tween's handle stays valid, because its slot and generation do not
// change.
Sequence& Sequence::Append(Tween tween) {
    SequenceRecord* s = Access::Find(*this);
    if (!s) return *this;
    TweenRecord* t = Access::Find(tween);
    if (!t || !t->topLevel) throw std::logic_error("only a playing top-level tween can be appended to a sequence");
    t->topLevel = false;
    // A tween that was already moving by itself starts over: it captures a new start value when
    // its step is reached.
    t->begun = false;
    t->elapsed = 0;
    s->duration += t->duration;
    s->steps.push_back({Access::Slot(tween), s->duration, nullptr});
    return *this;
}

// A callback takes no time, since its end equals the duration so far. Several in a row run in the
// same update, in the order appended.
Sequence& Sequence::AppendCallback(std::function<void()> callback) {
    if (SequenceRecord* s = Access::Find(*this)) s->steps.push_back({kNone, s->duration, std::move(callback)});
    return *this;
}

float Sequence::duration() const {
    SequenceRecord* s = Access::Find(*this);
    return s ? static_cast<float>(s->duration) : 0;
}

Sequence NewSequence() {
    World& w = Current();
    const std::uint32_t slot = w.NewSequence();
    return Access::MakeSequence(slot, w.sequences[slot].generation);
}

Tween LocalRotate(const Handle<ui::RectTransform>& target, Vector3 euler, float duration) {
    const float to[3] = {euler.x, euler.y, euler.z};
    return MakeTween(target, Property::Rotation, to, duration);
}

Tween LocalMoveY(const Handle<ui::RectTransform>& target, float y, float duration) {
    // The zeros only fill the array; Apply reads index 0 for this property.
    const float to[3] = {y, 0, 0};
    return MakeTween(target, Property::PositionY, to, duration);
}

Tween LocalScale(const Handle<ui::RectTransform>& target, Vector3 scale, float duration) {
    const float to[3] = {scale.x, scale.y, scale.z};
    return MakeTween(target, Property::Scale, to, duration);
}

std::vector<Tween> TweensByTarget(const Object& target) {
    std::vector<Tween> out;
    World* w = Existing();
    if (!w) return out;
    for (std::size_t i = 0; i < w->tweens.size(); ++i) {
        const TweenRecord& t = w->tweens[i];
        // Compares addresses after converting to Object. A target that is gone yields null, which
        // cannot equal the address of a reference.
        if (t.alive && t.topLevel && static_cast<const Object*>(t.target.get()) == &target)
            out.push_back(Access::MakeTween(static_cast<std::uint32_t>(i), t.generation));
    }
    return out;
}

bool Complete(Tween tween, bool withCallbacks) {
    TweenRecord* t = Access::Find(tween);
    if (!t || !t->topLevel) return false;
    if (ui::RectTransform* target = LiveTarget(*t)) {
        if (!t->begun) Capture(*t, *target);
        Apply(*t, *target, 1.0f);
    } else {
        withCallbacks = false;  // stopped without touching what is gone
    }
    // Must come last, as the callback may grow the pool and leave t dangling.
    Existing()->Finish(Access::Slot(tween), withCallbacks);
    return true;
}

int Complete(const Object& target, bool withCallbacks) {
    int n = 0;
    // Works on a list taken beforehand, so tweens started by the callbacks keep playing. One that
    // a callback has already completed returns false and is not counted.
    for (const Tween& t : TweensByTarget(target)) n += Complete(t, withCallbacks) ? 1 : 0;
    return n;
}

// A sequence counts once, however many steps it holds. Records made this frame count although they
// have not moved yet.
std::size_t PlayingCount() {
    World* w = Existing();
    if (!w) return 0;
    std::size_t n = 0;
    for (const auto& t : w->tweens) n += t.alive && t.topLevel ? 1 : 0;
    for (const auto& s : w->sequences) n += s.alive ? 1 : 0;
    return n;
}

}  // namespace engine::tween
