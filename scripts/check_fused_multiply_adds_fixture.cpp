// A program for check_fused_multiply_adds_test.sh, built for arm64 macOS with contraction on: a
// * b + c in functions of ours whose demangled names do not start with "corvanel::", each kept
// out of line so that the linked program holds it under its own name.
#include <algorithm>
#include <cstddef>
#include <functional>
#include <vector>

namespace corvanel {

// Its lambda's body is std::__1::__function::__func<corvanel::mixer()::$_0, ...>::operator().
[[gnu::noinline]] std::function<double(double, double, double)> mixer() {
  return [](double a, double b, double c) { return a * b + c; };
}

struct Point {
  double x;
  double y;
};

// The comparator is inlined into std::__1::__introsort<..., corvanel::sort_by_distance(...)::$_0&, ...>.
[[gnu::noinline]] void sort_by_distance(std::vector<Point>& points) {
  std::sort(points.begin(), points.end(),
            [](const Point& a, const Point& b) { return a.x * a.x + a.y * a.y < b.x * b.x + b.y * b.y; });
}

// Demangled with its return type first: "unsigned long corvanel::scaled<double>(...)".
template <typename T>
[[gnu::noinline]] unsigned long scaled(T a, T b, T c) {
  return static_cast<unsigned long>(a * b + c);
}

}  // namespace corvanel

int main(int count, char**) {
  std::vector<corvanel::Point> points(static_cast<std::size_t>(count), corvanel::Point{1.0, 2.0});
  corvanel::sort_by_distance(points);
  return static_cast<int>(corvanel::mixer()(count, 2.0, 3.0) +
                          static_cast<double>(corvanel::scaled<double>(count, 2.0, 3.0)));
}
