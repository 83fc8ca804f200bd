# Homebrew formula for Corvanel. The repository is its own tap; Homebrew trusts a formula from a
# third-party tap only when it is named in full:
#   brew tap corvanel/corvanel https://github.com/corvanel/corvanel
#   brew install corvanel/corvanel/corvanel
# scripts/release rewrites `url` and `sha256` for each release; it takes the repository address
# from `homepage`.
class Corvanel < Formula
  desc "Shows the PSX flight simulator's aircraft in the ZedOdor charts app"
  homepage "https://github.com/corvanel/corvanel"
  url "https://github.com/corvanel/corvanel/releases/download/v1.1.0/corvanel-1.1.0.tar.gz"
  sha256 "ecbac427dbf224d211240415c9366259f129c5f35d21f3f922b1e12b3a3a1f52"
  license "MIT"
  head "https://github.com/corvanel/corvanel.git", branch: "main"

  depends_on "cmake" => :build
  # Header-only libraries: the program links nothing but the system library.
  depends_on "fast_float" => :build
  depends_on "fmt" => :build
  # Any macOS Homebrew still supports; a versioned requirement would count as met on Linux.
  depends_on :macos

  def install
    system "cmake", "-S", ".", "-B", "build",
                    "-DCORVANEL_TESTS=OFF", "-DCORVANEL_BENCHMARKS=OFF",
                    *std_cmake_args
    # The program, corvanel-observe, which shows what the program posts, and psx-record, which
    # users run to send us a recording of a PSX session; psx-sim and the stand-in library are
    # development tools.
    system "cmake", "--build", "build", "--target", "corvanel", "corvanel-observe", "psx-record"
    # The program goes in as the executable of libexec/Corvanel.app, the app bundle that macOS 15
    # and later can give the Local Network permission to, with bin/corvanel a link to it for
    # Terminal; the install seals the bundle with an ad-hoc signature, checked here.
    system "cmake", "--install", "build"
    system "codesign", "--verify", "--strict", libexec/"Corvanel.app"
    # The background service's settings, every line an example switched off. Homebrew keeps a
    # user's edited copy on upgrade and puts the new example beside it as corvanel.conf.default.
    etc.install "packaging/corvanel.conf"
    # `man corvanel` and Tab completion of the three programs' options in zsh, bash and fish.
    man1.install Dir["share/man/man1/*.1"]
    zsh_completion.install Dir["share/completions/zsh/_*"]
    bash_completion.install Dir["share/completions/bash/*"]
    fish_completion.install Dir["share/completions/fish/*.fish"]
  end

  def caveats
    <<~EOS
      The background service (brew services start corvanel) takes its settings from
        #{etc}/corvanel.conf
      where PSX on another computer and EFB apps on the iPad are set. On macOS 15 and later,
      allow Corvanel in System Settings > Privacy & Security > Local Network for them.
    EOS
  end

  # `brew services start corvanel`: a launchd agent in the user's session, where ZedOdor runs,
  # started at login, writing event lines instead of panels. It runs the executable inside the
  # bundle, so that the Local Network permission given to Corvanel applies. It is restarted only
  # after a crash: the program ends by itself only for a reason a restart cannot mend (settings it
  # refuses, with status 2, or another Corvanel already running), and so never restarts in a loop.
  service do
    run [opt_libexec/"Corvanel.app/Contents/MacOS/corvanel", "--config", etc/"corvanel.conf", "--log"]
    keep_alive crashed: true
    log_path var/"log/corvanel.log"
    error_log_path var/"log/corvanel.log"
  end

  # Poses as PSX on a free loopback port: the program must register, post once the aircraft is
  # known, and on SIGINT take leave of PSX, say "Stopped." and exit with status 0.
  test do
    require "io/wait"
    require "open3"
    require "socket"

    # Appends what `io` delivers to `seen` until `pattern` matches it, for at most `seconds`.
    read_until = lambda do |io, seen, pattern, seconds|
      deadline = Time.now + seconds
      until seen.match?(pattern)
        remaining = deadline - Time.now
        flunk "no #{pattern.inspect} within #{seconds} s in #{seen.inspect}" if remaining <= 0
        next unless io.wait_readable(remaining)

        chunk = io.read_nonblock(65_536, exception: false)
        flunk "end of stream before #{pattern.inspect} in #{seen.inspect}" if chunk.nil?
        seen << chunk if chunk.is_a?(String)
      end
    end

    registration = "clientName=Corvanel\ndemand=Qs483\ndemand=Qi271\ndemand=Qi219\ndemand=Qs562\n"
    # Ground speed, height above ground, barometric altitudes, squawk, then indicated airspeed
    # with wind and magnetic variation, and last the position and attitude that make it ready.
    aircraft = "Qi271=452.5\nQi219=35000\nQs562=b37010;36000\nQs118=0457\n" \
               "Qs483=2617;-50;-28;285;62;-95\n" \
               "Qs121=4293.50995990605;-1797.6891295541593;4.68446371235278;36998600;471200;" \
               "0.9130253649495337;-0.3498948817935632\n"

    psx = TCPServer.new("127.0.0.1", 0)
    # Its one-per-user lock in a folder of the test's own, so that a running `brew services`
    # Corvanel does not make this one refuse to start.
    lock_folder = { "TMPDIR" => testpath.to_s }
    Open3.popen2e(lock_folder, (bin/"corvanel").to_s, "-port", psx.addr[1].to_s) do |_input, output, program|
      30.times { break if psx.wait_readable(1) || !program.alive? }
      unless psx.wait_readable(0)
        flunk "corvanel did not connect; it wrote #{output.read_nonblock(65_536, exception: false).inspect}"
      end
      client = psx.accept
      received = +""
      read_until.call(client, received, /demand=Qs562\n/, 30)
      assert_equal registration, received

      client.write aircraft
      shown = +""
      read_until.call(output, shown, /LAT  52\.312500   LON -20\.047500   ALT 36999 ft/, 30)
      assert_match "Posting notifications", shown

      Process.kill("INT", program.pid)
      read_until.call(output, shown, /Stopped\./, 30)
      read_until.call(client, received, /exit\n/, 30)
      assert_equal "#{registration}exit\n", received
      assert_equal 0, program.value.exitstatus
    end
    assert_match(/\Acorvanel-observe \d+\.\d+\.\d+\n\z/, shell_output("#{bin}/corvanel-observe --version"))
  end
end
