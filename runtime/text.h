// Text: an immutable-by-convention sequence of 16-bit code units, with the
// handful of operations the path and address code needs. Positions are
// signed so that "not found" is -1 and out-of-range slices are well defined.
//
// The strings and lists here are the program's own rather than the C++
// library's: the library's report a failure (a length past its bound) by
// throwing, and the program is built without exceptions. Every failure of
// theirs ends the process as a runtime error, as memory that cannot be had
// does.
#pragma once

#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <new>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>

namespace launcher {

// Memory for `bytes` bytes (at least one), or the end of the process as a
// runtime error that says how much could not be had.
void* AllocateOrEnd(std::size_t bytes);
// `block` (from AllocateOrEnd, or null) grown or shrunk to `bytes`, moved
// byte for byte where need be; the same end when it cannot be.
void* ReallocateOrEnd(void* block, std::size_t bytes);
void Release(void* block) noexcept;
// The end of the process for `bytes` bytes that could not be had.
[[noreturn]] void EndForLackOfMemory(std::size_t bytes);
// The bytes `count` items of `itemSize` bytes take, or the most a size can
// say when they would take more: a block no allocation can give.
constexpr std::size_t BytesFor(std::size_t count, std::size_t itemSize) {
    return count > static_cast<std::size_t>(-1) / itemSize ? static_cast<std::size_t>(-1)
                                                           : count * itemSize;
}

// Whether `text` begins or ends with `part`, compared unit by unit. A view's
// own starts_with and ends_with go through substr and compare, whose bound
// checks throw.
template <typename Unit>
bool UnitsStartWith(std::basic_string_view<Unit> text, std::basic_string_view<Unit> part) noexcept {
    return text.size() >= part.size() &&
           std::char_traits<Unit>::compare(text.data(), part.data(), part.size()) == 0;
}
template <typename Unit>
bool UnitsEndWith(std::basic_string_view<Unit> text, std::basic_string_view<Unit> part) noexcept {
    return text.size() >= part.size() &&
           std::char_traits<Unit>::compare(text.data() + text.size() - part.size(), part.data(),
                                           part.size()) == 0;
}

// A growable string of `Unit`s, kept ended by a zero unit. Its operations
// take the same names and meanings as std::basic_string's, but none throws:
// a position past the end is clamped to it.
template <typename Unit> class TString {
public:
    using View = std::basic_string_view<Unit>;
    using value_type = Unit;
    using iterator = Unit*;
    using const_iterator = const Unit*;
    static constexpr std::size_t npos = View::npos;

    constexpr TString() noexcept = default;
    TString(const Unit* units) : TString(View(units)) {}
    TString(View view) : TString(view.data(), view.size()) {}
    TString(const Unit* units, std::size_t count) {
        if (count == 0)
            return;
        Grow(count);
        std::memcpy(units_, units, count * sizeof(Unit));
        SetSize(count);
    }
    TString(std::size_t count, Unit fill) { assign(count, fill); }
    TString(const TString& other) : TString(View(other)) {}
    TString(TString&& other) noexcept
        : units_(std::exchange(other.units_, nullptr)), size_(std::exchange(other.size_, 0)),
          capacity_(std::exchange(other.capacity_, 0)) {}
    TString& operator=(const TString& other) {
        if (this != &other)
            assign(View(other));
        return *this;
    }
    TString& operator=(TString&& other) noexcept {
        std::swap(units_, other.units_);
        std::swap(size_, other.size_);
        std::swap(capacity_, other.capacity_);
        return *this;
    }
    TString& operator=(View view) { return assign(view); }
    TString& operator=(const Unit* units) { return assign(View(units)); }
    ~TString() { Release(units_); }

    std::size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    const Unit* data() const noexcept { return units_ ? units_ : EmptyUnits(); }
    Unit* data() noexcept { return units_ ? units_ : const_cast<Unit*>(EmptyUnits()); }
    const Unit* c_str() const noexcept { return data(); }
    Unit& operator[](std::size_t at) noexcept { return units_[at]; }
    const Unit& operator[](std::size_t at) const noexcept { return data()[at]; }
    Unit& front() noexcept { return units_[0]; }
    Unit& back() noexcept { return units_[size_ - 1]; }
    const Unit& front() const noexcept { return units_[0]; }
    const Unit& back() const noexcept { return units_[size_ - 1]; }
    iterator begin() noexcept { return data(); }
    iterator end() noexcept { return data() + size_; }
    const_iterator begin() const noexcept { return data(); }
    const_iterator end() const noexcept { return data() + size_; }
    operator View() const noexcept { return View(data(), size_); }

    void reserve(std::size_t count) {
        if (count > capacity_)
            Grow(count);
    }
    void clear() noexcept { SetSize(0); }
    void resize(std::size_t count, Unit fill = Unit()) {
        if (count > size_) {
            Grow(count);
            for (std::size_t i = size_; i < count; ++i)
                units_[i] = fill;
        }
        SetSize(count);
    }
    TString& assign(std::size_t count, Unit fill) {
        clear();
        resize(count, fill);
        return *this;
    }
    TString& assign(View view) {
        if (view.data() >= data() && view.data() <= data() + size_) {
            // A part of this string itself: copied before it is overwritten.
            TString copy(view);
            return *this = std::move(copy);
        }
        clear();
        return append(view);
    }
    void push_back(Unit unit) {
        if (size_ == capacity_)
            Grow(size_ + 1);
        units_[size_] = unit;
        SetSize(size_ + 1);
    }
    void pop_back() noexcept { SetSize(size_ - 1); }
    TString& append(View view) {
        if (view.empty())
            return *this;
        if (view.data() >= data() && view.data() <= data() + size_)
            return append(TString(view));
        Grow(size_ + view.size());
        std::memcpy(units_ + size_, view.data(), view.size() * sizeof(Unit));
        SetSize(size_ + view.size());
        return *this;
    }
    TString& insert(std::size_t at, std::size_t count, Unit unit) {
        at = at < size_ ? at : size_;
        const std::size_t moved = size_ - at;
        resize(size_ + count);
        std::memmove(units_ + at + count, units_ + at, moved * sizeof(Unit));
        for (std::size_t i = 0; i < count; ++i)
            units_[at + i] = unit;
        return *this;
    }
    // Takes out the units from `at` (clamped to the end), at most `count`.
    TString& erase(std::size_t at, std::size_t count = npos) {
        const View kept = Part(*this, at, count);
        const std::size_t from = static_cast<std::size_t>(kept.data() - data());
        std::memmove(data() + from, data() + from + kept.size(),
                     (size_ - from - kept.size()) * sizeof(Unit));
        SetSize(size_ - kept.size());
        return *this;
    }
    TString& operator+=(View view) { return append(view); }
    TString& operator+=(Unit unit) {
        push_back(unit);
        return *this;
    }

    // The units from `at` (clamped to the end), at most `count` of them.
    TString substr(std::size_t at, std::size_t count = npos) const {
        return TString(Part(*this, at, count));
    }

    std::size_t find(View what, std::size_t from = 0) const noexcept {
        return View(*this).find(what, from);
    }
    std::size_t find(Unit unit, std::size_t from = 0) const noexcept {
        return View(*this).find(unit, from);
    }
    std::size_t rfind(View what) const noexcept { return View(*this).rfind(what); }
    std::size_t rfind(Unit unit) const noexcept { return View(*this).rfind(unit); }
    std::size_t find_first_of(View units) const noexcept {
        return View(*this).find_first_of(units);
    }
    bool starts_with(View prefix) const noexcept { return UnitsStartWith(View(*this), prefix); }
    bool starts_with(Unit unit) const noexcept { return !empty() && front() == unit; }
    bool ends_with(View suffix) const noexcept { return UnitsEndWith(View(*this), suffix); }
    bool ends_with(Unit unit) const noexcept { return !empty() && back() == unit; }

    // Against anything that reads as units: another string, a view, a
    // literal. One template, so that the reversed form of the comparison is
    // never an equal candidate.
    template <typename Other>
    requires std::is_convertible_v<const Other&, View>
    friend bool operator==(const TString& a, const Other& b) noexcept { return View(a) == View(b); }
    friend TString operator+(View a, View b) {
        TString joined;
        joined.reserve(a.size() + b.size());
        joined.append(a).append(b);
        return joined;
    }
    friend TString operator+(View a, Unit b) {
        TString joined;
        joined.reserve(a.size() + 1);
        joined.append(a).push_back(b);
        return joined;
    }

    // The units of `view` from `at` (clamped to its end), at most `count`.
    static View Part(View view, std::size_t at, std::size_t count = npos) noexcept {
        at = at < view.size() ? at : view.size();
        const std::size_t left = view.size() - at;
        return View(view.data() + at, count < left ? count : left);
    }

private:
    static const Unit* EmptyUnits() noexcept {
        static constexpr Unit kNone[1] = {};
        return kNone;
    }
    void SetSize(std::size_t count) noexcept {
        size_ = count;
        if (units_)
            units_[count] = Unit();
    }
    // Room for at least `count` units and the ending zero; grows by half
    // again, so that appending one unit at a time stays linear.
    void Grow(std::size_t count) {
        if (count <= capacity_)
            return;
        // Room for the ending zero too, so at most one unit less than a
        // size can say.
        constexpr std::size_t kMost = static_cast<std::size_t>(-1) / sizeof(Unit) - 1;
        if (count > kMost)
            EndForLackOfMemory(static_cast<std::size_t>(-1));
        std::size_t capacity = capacity_ + capacity_ / 2;
        capacity = capacity < count ? count : capacity > kMost ? kMost : capacity;
        units_ = static_cast<Unit*>(ReallocateOrEnd(units_, (capacity + 1) * sizeof(Unit)));
        if (size_ == 0)
            units_[0] = Unit();
        capacity_ = capacity;
    }

    Unit* units_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

// A growable list of `Item`s, moved as a whole when it grows.
template <typename Item> class TList {
public:
    using value_type = Item;

    constexpr TList() noexcept = default;
    TList(std::initializer_list<Item> items) {
        reserve(items.size());
        for (const Item& item : items)
            push_back(item);
    }
    TList(const TList& other) {
        reserve(other.size());
        for (const Item& item : other)
            push_back(item);
    }
    TList(TList&& other) noexcept
        : items_(std::exchange(other.items_, nullptr)), size_(std::exchange(other.size_, 0)),
          capacity_(std::exchange(other.capacity_, 0)) {}
    TList& operator=(TList other) noexcept {
        std::swap(items_, other.items_);
        std::swap(size_, other.size_);
        std::swap(capacity_, other.capacity_);
        return *this;
    }
    ~TList() {
        clear();
        Release(items_);
    }

    std::size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    Item* data() noexcept { return items_; }
    const Item* data() const noexcept { return items_; }
    Item& operator[](std::size_t at) noexcept { return items_[at]; }
    const Item& operator[](std::size_t at) const noexcept { return items_[at]; }
    Item& front() noexcept { return items_[0]; }
    const Item& front() const noexcept { return items_[0]; }
    Item& back() noexcept { return items_[size_ - 1]; }
    const Item& back() const noexcept { return items_[size_ - 1]; }
    Item* begin() noexcept { return items_; }
    Item* end() noexcept { return items_ + size_; }
    const Item* begin() const noexcept { return items_; }
    const Item* end() const noexcept { return items_ + size_; }

    void reserve(std::size_t count) {
        if (count <= capacity_)
            return;
        Item* moved = static_cast<Item*>(AllocateOrEnd(BytesFor(count, sizeof(Item))));
        for (std::size_t i = 0; i < size_; ++i) {
            new (moved + i) Item(std::move(items_[i]));
            items_[i].~Item();
        }
        Release(items_);
        items_ = moved;
        capacity_ = count;
    }
    void clear() noexcept {
        for (std::size_t i = 0; i < size_; ++i)
            items_[i].~Item();
        size_ = 0;
    }
    template <typename... Arguments> Item& emplace_back(Arguments&&... arguments) {
        if (size_ == capacity_)
            reserve(capacity_ < 4 ? 4 : capacity_ + capacity_ / 2);
        Item* item = new (items_ + size_) Item(std::forward<Arguments>(arguments)...);
        ++size_;
        return *item;
    }
    void push_back(const Item& item) {
        // A copy first: `item` may be one of the list's own, moved by growth.
        Item copy(item);
        emplace_back(std::move(copy));
    }
    void push_back(Item&& item) { emplace_back(std::move(item)); }

private:
    Item* items_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

using Text = TString<char16_t>;
using TextView = std::u16string_view;
// 8-bit text, as the system's byte calls take it and as messages are written.
using Bytes = TString<char>;
using BytesView = std::string_view;

// The units of `text` from `at` (clamped to its end), at most `count`: a
// view's own substr reports a bad position by throwing.
inline TextView Part(TextView text, std::size_t at, std::size_t count = TextView::npos) {
    return Text::Part(text, at, count);
}
inline BytesView Part(BytesView bytes, std::size_t at, std::size_t count = BytesView::npos) {
    return Bytes::Part(bytes, at, count);
}

// Units from `begin` up to (not including) `end`. Positions outside the text
// give spaces; `end <= begin` gives the empty text.
//   Slice(u"http", 0, 5) => u"http "     Slice(u"abc", 2, 1) => u""
Text Slice(TextView text, long long begin, long long end);

// First position at or after `start` (negative counts as 0) where `what`
// occurs, or -1.
long long Find(TextView text, TextView what, long long start = 0);

// Last position where `what` occurs, or -1.
long long FindLast(TextView text, TextView what);

inline bool StartsWith(TextView text, TextView prefix) { return UnitsStartWith(text, prefix); }
inline bool EndsWith(TextView text, TextView suffix) { return UnitsEndWith(text, suffix); }
inline bool StartsWith(BytesView text, BytesView prefix) { return UnitsStartWith(text, prefix); }
inline bool EndsWith(BytesView text, BytesView suffix) { return UnitsEndWith(text, suffix); }

// Every occurrence of `what`, left to right and without overlap, replaced by
// `with`. An empty `what` leaves the text unchanged.
Text ReplaceAll(TextView text, TextView what, TextView with);

// Changes 'A'..'Z' to 'a'..'z' and nothing else.
Text LowerCase(TextView text);

// The position of the first unit that an 8-bit call would not see as the
// same byte (zero, or above 255), or -1 when every unit is 1..255.
long long FindUnitOutsideBytes(TextView text);

// The text as bytes, one per unit, when every unit is 1..255; otherwise
// nothing, so that no 8-bit call ever sees a different string from the one
// that was checked.
std::optional<Bytes> ToBytes(TextView text);

// Each byte becomes one code unit (0..255).
Text FromBytes(BytesView bytes);

// For messages only: bytes of the text with units outside 1..255 shown as
// "?".
Bytes ToDisplayBytes(TextView text);

// The display byte of one unit: itself when it is 1..255, "?" otherwise.
inline char DisplayByte(char16_t unit) {
    return unit != 0 && unit <= 0xFF ? static_cast<char>(static_cast<unsigned char>(unit)) : '?';
}

// `value` in decimal, appended to `bytes`.
Bytes& AppendDecimal(Bytes& bytes, long long value);

} // namespace launcher
