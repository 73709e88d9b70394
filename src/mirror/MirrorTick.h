#pragma once

#include <QString>
#include <QtGlobal>
#include <compare>
#include <optional>

namespace skyloom {

// A place in a tick database's order (DateTime, then No). The ticks after a
// key are the ones whose DateTime is later, or equal with a greater No; a
// missing No counts as kNoneNo.
struct TickKey {
    static constexpr qint64 kNoneNo = -(qint64(1) << 40);
    QString dateTime;  // stored form "YYYY-MM-DD HH:MM:SS"
    qint64 no = 0;

    // The key just before this one, so that the tick at this key comes after it.
    [[nodiscard]] TickKey before() const { return {dateTime, no - 1}; }
    std::strong_ordering operator<=>(const TickKey& other) const {
        if (const int c = dateTime.compare(other.dateTime); c != 0)
            return c < 0 ? std::strong_ordering::less : std::strong_ordering::greater;
        return no <=> other.no;
    }
    bool operator==(const TickKey& other) const = default;
};

// One row of a tick database's table Counter as the mirror carries it. A
// column the file holds as NULL stays missing; the date-time never is
// (ticks without one cannot be placed in the order and are not mirrored).
struct MirrorTick {
    QString dateTime;
    std::optional<qint64> no;
    std::optional<double> price;
    std::optional<qint64> volume;
    std::optional<QString> type;
    std::optional<qint64> openInt;

    [[nodiscard]] TickKey key() const { return {dateTime, no.value_or(TickKey::kNoneNo)}; }
    bool operator==(const MirrorTick& other) const = default;
};

// A total order over every column, the same on both sides of a comparison.
[[nodiscard]] bool TickLess(const MirrorTick& a, const MirrorTick& b);

}  // namespace skyloom
