// ExtraLong: 64-bit offsets carried as two signed 32-bit halves (LO, HI).

#include "Classes.h"

#include <cmath>

namespace sigcat {

namespace {

// Each half passes through its unsigned 32-bit form before widening, because a direct widening of
// a negative LO would smear its sign over the high half. LO = -1, HI = 0 therefore gives
// 4294967295, not -1.
std::int64_t offsetValue(LONG lo, LONG hi) {
    return static_cast<std::int64_t>((static_cast<std::uint64_t>(static_cast<std::uint32_t>(hi)) << 32) |
                                     static_cast<std::uint32_t>(lo));
}

// The inverse of offsetValue: 4294967295 splits into LO = -1 and HI = 0.
void split(std::uint64_t v, LONG* lo, LONG* hi) {
    *lo = static_cast<LONG>(static_cast<std::uint32_t>(v & 0xFFFFFFFFu));
    *hi = static_cast<LONG>(static_cast<std::uint32_t>(v >> 32));
}

// DblVal truncated toward zero to a signed 64-bit integer. Not a number
// gives 0; values beyond the range give its nearest end.
std::int64_t truncatedDouble(double d) {
    if (std::isnan(d)) return 0;
    const double t = std::trunc(d);
    // The bound is 2^63 because INT64_MAX has no exact double. Both ends are tested before the
    // cast, which is undefined for a value that does not fit.
    if (t >= 9223372036854775808.0) return INT64_MAX;
    if (t < -9223372036854775808.0) return INT64_MIN;
    return static_cast<std::int64_t>(t);
}

}  // namespace

HRESULT ExtraLong::LongXInt(LONG mult1, SHORT mult2, LONG* resultLO, LONG* resultHI) {
    if (!resultLO || !resultHI) return E_POINTER;
    // The product is at most 2^31 * 2^15 = 2^46 in magnitude, so it cannot overflow 64 bits.
    const std::int64_t p = std::int64_t(mult1) * std::int64_t(mult2);
    split(static_cast<std::uint64_t>(p), resultLO, resultHI);
    return S_OK;
}

HRESULT ExtraLong::AddLongToInt64(LONG LongToAdd, LONG* Int64LO, LONG* Int64HI, LONG* resultLO, LONG* resultHI) {
    if (!Int64LO || !Int64HI || !resultLO || !resultHI) return E_POINTER;
    // Both input halves are read before split writes, so the result pointers may be the input
    // pointers.
    const std::uint64_t v = static_cast<std::uint64_t>(offsetValue(*Int64LO, *Int64HI));
    const std::uint64_t r = v + static_cast<std::uint64_t>(std::int64_t(LongToAdd));  // modulo 2^64
    split(r, resultLO, resultHI);
    return S_OK;
}

// Stores the low 32 bits of the difference, which is the exact difference only while that fits a
// LONG.
HRESULT ExtraLong::SubInt64FromDouble(double DblVal, LONG* Int64LO, LONG* Int64HI, LONG* result) {
    if (!Int64LO || !Int64HI || !result) return E_POINTER;
    const std::uint64_t d = static_cast<std::uint64_t>(truncatedDouble(DblVal));
    const std::uint64_t v = static_cast<std::uint64_t>(offsetValue(*Int64LO, *Int64HI));
    *result = static_cast<LONG>(static_cast<std::uint32_t>((d - v) & 0xFFFFFFFFu));
    return S_OK;
}

HRESULT ExtraLong::CompareDiff(double DblVal, LONG* Int64LO, LONG* Int64HI, LONG compareTo, LONG* result) {
    if (!Int64LO || !Int64HI || !result) return E_POINTER;
    const std::uint64_t d = static_cast<std::uint64_t>(truncatedDouble(DblVal));
    const std::uint64_t v = static_cast<std::uint64_t>(offsetValue(*Int64LO, *Int64HI));
    // With DblVal 10.9, offset 4 and compareTo 6, d is 10 and diff is 6, so the result is 0.
    const std::int64_t diff = static_cast<std::int64_t>(d - v);  // modulo 2^64
    *result = diff > compareTo ? 1 : diff < compareTo ? -1 : 0;
    return S_OK;
}

// The offset is converted as unsigned: halves of -1 and -1 give about 1.8e19, not -1. Above 2^53
// the double may be rounded.
HRESULT ExtraLong::Int64ToDouble(LONG* Int64LO, LONG* Int64HI, double* result) {
    if (!Int64LO || !Int64HI || !result) return E_POINTER;
    *result = static_cast<double>(static_cast<std::uint64_t>(offsetValue(*Int64LO, *Int64HI)));
    return S_OK;
}

}  // namespace sigcat
