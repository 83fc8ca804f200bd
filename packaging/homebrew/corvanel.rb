# Homebrew formula for Corvanel: builds the program from its source tarball with CMake.
class Corvanel < Formula
  desc "Shows the PSX flight simulator's aircraft in the ZedOdor charts app"
  homepage "https://example.invalid/corvanel"
  # Fill in the release tarball's URL and its sha256 (shasum -a 256 corvanel-1.0.tar.gz) when
  # the release is cut.
  url "https://example.invalid/corvanel/corvanel-1.0.tar.gz"
  sha256 "0000000000000000000000000000000000000000000000000000000000000000"
  license "MIT"

  depends_on "cmake" => :build
  # The program needs macOS 13.3 or later; Homebrew can only name the major release.
  depends_on macos: :ventura

  def install
    system "cmake", "-S", ".", "-B", "build",
                    "-DCORVANEL_TESTS=OFF", "-DCORVANEL_BENCHMARKS=OFF",
                    *std_cmake_args
    # Only the program itself: psx-sim and the stand-in library are development tools.
    system "cmake", "--build", "build", "--target", "corvanel"
    system "cmake", "--install", "build"
  end

  test do
    assert_match "Corvanel for macOS", shell_output("#{bin}/corvanel --help")
  end
end
