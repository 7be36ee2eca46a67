#pragma once
// Points, sizes and rectangles in points, as the platform's drawing types.

namespace uikit {

using CGFloat = double;

struct CGPoint {
    CGFloat x = 0;
    CGFloat y = 0;
    bool operator==(const CGPoint&) const = default;
};

struct CGSize {
    CGFloat width = 0;
    CGFloat height = 0;
    bool operator==(const CGSize&) const = default;
};

struct CGRect {
    CGPoint origin;
    CGSize size;

    CGRect() = default;
    CGRect(CGFloat x, CGFloat y, CGFloat width, CGFloat height) : origin{x, y}, size{width, height} {}
    bool operator==(const CGRect&) const = default;
};

// The screen of the device the app runs on (points).
inline constexpr CGFloat kScreenWidth = 390;
inline constexpr CGFloat kScreenHeight = 844;

}  // namespace uikit
