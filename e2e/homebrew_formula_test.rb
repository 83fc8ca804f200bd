# Runs the test block of the Homebrew formula here, against a build of the program
# (corvanel-standin on machines that are not Macs), with a small stand-in for the words of
# Homebrew's formula language that the formula uses. The block runs as `brew test` runs it: in a
# fresh temporary folder that is also HOME, with TERM=dumb, and with `bin` holding the program
# under the name `corvanel` and the observer under the name `corvanel-observe`. It also loads the
# rest of the formula (a word Homebrew lacks fails here), checks the description as `brew audit`
# does, checks the few rules of `brew style` and `brew audit --strict` that the formula has broken
# before, and reads the service block and the caveats: the service must run the executable inside
# Corvanel.app with the settings file under Homebrew's etc, and restart only after a crash.
#
#   ruby e2e/homebrew_formula_test.rb FORMULA PROGRAM OBSERVER
#
# Exits with status 0 when everything passes; prints the failure and exits with status 1
# otherwise.

require "English"
require "fileutils"
require "pathname"
require "timeout"
require "tmpdir"

# A failed assertion, as Minitest raises it.
class AssertionFailed < StandardError; end

# The settings a `service do` block gives, by name.
class ServiceStandIn
  SETTINGS = %i[run run_type keep_alive run_at_load log_path error_log_path working_dir
                environment_variables process_type].freeze

  attr_reader :settings

  def initialize(formula)
    @formula = formula
    @settings = {}
  end

  SETTINGS.each do |name|
    define_method(name) { |value| @settings[name] = value }
  end

  def opt_bin = @formula.opt_bin
  def opt_libexec = @formula.opt_libexec
  def etc = @formula.etc
  def var = @formula.var
end

# The part of Homebrew's Formula class that the formula uses: the class-level declarations are
# recorded, the test block runs with the assertions and helpers below.
class Formula
  class << self
    def declarations = (@declarations ||= Hash.new { |hash, key| hash[key] = [] })
    attr_reader :service_block, :test_block

    %i[desc homepage url sha256 license head depends_on].each do |name|
      define_method(name) { |*arguments, **options| declarations[name] << [*arguments, options] }
    end

    def service(&block) = (@service_block = block)
    def test(&block) = (@test_block = block)
  end

  attr_reader :bin, :libexec, :etc, :var, :testpath

  def initialize(prefix:, etc:, var:, testpath:)
    @bin = prefix/"bin"
    @libexec = prefix/"libexec"
    @etc = etc
    @var = var
    @testpath = testpath
  end

  def opt_bin = bin
  def opt_libexec = libexec

  def flunk(message) = raise(AssertionFailed, message)

  def assert_equal(expected, actual, message = nil)
    return if expected == actual

    flunk(message || "expected #{expected.inspect}, got #{actual.inspect}")
  end

  def assert_match(matcher, text, message = nil)
    pattern = matcher.is_a?(Regexp) ? matcher : Regexp.new(Regexp.escape(matcher))
    return if text.match?(pattern)

    flunk(message || "expected #{pattern.inspect} to match #{text.inspect}")
  end

  def shell_output(command, result = 0)
    output = IO.popen(command, err: [:child, :out], &:read)
    assert_equal result, $CHILD_STATUS.exitstatus, "status of #{command}" if result
    output
  end

  def pipe_output(command, input = nil, result = nil)
    output = IO.popen(command, "r+", err: [:child, :out]) do |pipe|
      pipe.write(input) if input
      pipe.close_write
      pipe.read
    end
    assert_equal result, $CHILD_STATUS.exitstatus, "status of #{command}" if result
    output
  end
end

# Checks the description by the rules of `brew audit`; returns the problems found.
def description_problems(desc)
  problems = []
  problems << "is longer than 80 characters" if desc.length > 80
  problems << "starts with an article" if desc.match?(/\A(the|an?)\s/i)
  problems << "does not start with a capital letter" unless desc.match?(/\A[A-Z]/)
  problems << "ends with a full stop" if desc.end_with?(".")
  problems << "has leading or trailing blanks" if desc != desc.strip
  problems
end

def check(condition, message)
  raise AssertionFailed, message unless condition
end

# Checks the formula's text and requirements against the rules of `brew style` and
# `brew audit --strict` that it has broken before; returns the problems found.
def style_problems(text, requirements)
  problems = []
  problems << 'names a path as "#{bin}/..." where bin/"..." is wanted' if text.match?(%r{"\#\{bin\}/[^"\s]+"})
  problems << 'makes an empty text with String.new where +"" is wanted' if text.include?("String.new")
  # Homebrew on Linux takes a versioned macOS requirement as met; only the bare one keeps it off.
  problems << "does not depend on :macos" unless requirements.include?(:macos)
  problems << "names a macOS version" if requirements.any? { |r| r.is_a?(Hash) && r.key?(:macos) }
  problems
end

formula_path, program, observer = ARGV
abort "usage: ruby #{$PROGRAM_NAME} FORMULA PROGRAM OBSERVER" unless formula_path && program && observer
load File.expand_path(formula_path)
formula_class = Object.const_get(:Corvanel)
declarations = formula_class.declarations

begin
  %i[desc homepage url sha256 license head].each do |name|
    check(declarations[name].length == 1, "the formula declares #{name} #{declarations[name].length} times")
  end
  desc = declarations[:desc].first.first
  problems = description_problems(desc)
  check(problems.empty?, "the description #{desc.inspect} #{problems.join(", ")}")
  check(declarations[:sha256].first.first.match?(/\A\h{64}\z/), "sha256 is not 64 hexadecimal digits")
  check(declarations[:head].first.last.key?(:branch), "head names no branch")
  problems = style_problems(File.read(formula_path), declarations[:depends_on].map(&:first))
  check(problems.empty?, "the formula #{problems.join("; ")}")
  built_with = declarations[:depends_on].map(&:first).select { |d| d.is_a?(Hash) && d.values == [:build] }
  check(built_with.map(&:keys).flatten.include?("cmake"), "cmake is not a build dependency")

  # Under /tmp, as Homebrew's own test folders are, whatever TMPDIR the caller has: the test block
  # writes paths into shell commands unquoted, as formulae do.
  Dir.mktmpdir("formula-test", "/tmp") do |root|
    root = Pathname(root)
    bin = root/"bin"
    testpath = root/"test"
    [bin, testpath].each(&:mkpath)
    FileUtils.ln_s(File.expand_path(program), bin/"corvanel")
    FileUtils.ln_s(File.expand_path(observer), bin/"corvanel-observe")
    # The stand-in delivers notifications through a folder of this run's own.
    ENV["CF_STANDIN_NOTIFY_DIR"] = (root/"notify").to_s
    # The bridge's one-per-user lock in a folder of this run's own, so that no other bridge meets it.
    ENV["TMPDIR"] = (root/"tmp").tap(&:mkpath).to_s
    formula = formula_class.new(prefix: root, etc: root/"etc", var: root/"var", testpath:)

    service = ServiceStandIn.new(formula)
    service.instance_exec(&formula_class.service_block)
    run = Array(service.settings[:run]).map(&:to_s)
    expected_run = [(root/"libexec/Corvanel.app/Contents/MacOS/corvanel").to_s, "--config",
                    (root/"etc/corvanel.conf").to_s, "--log"]
    check(run == expected_run, "the service runs #{run.inspect}, not #{expected_run.inspect}")
    check(service.settings[:keep_alive] == { crashed: true },
          "the service is kept alive by #{service.settings[:keep_alive].inspect}, not only after a crash")
    check(service.settings.key?(:log_path) && service.settings.key?(:error_log_path),
          "the service keeps no log")
    caveats = formula.caveats
    ["#{root}/etc/corvanel.conf", "brew services start corvanel", "Local Network"].each do |text|
      check(caveats.include?(text), "the caveats do not mention #{text}")
    end

    started = Time.now
    Dir.chdir(testpath) do
      ENV["HOME"] = testpath.to_s
      ENV["TERM"] = "dumb"
      Timeout.timeout(150) { formula.instance_exec(&formula_class.test_block) }
    end
    puts "homebrew_formula_test: the test block passed in #{(Time.now - started).round(1)} s " \
         "against #{program}; service: #{service.settings.inspect}"
  end
rescue AssertionFailed, Timeout::Error => e
  warn "homebrew_formula_test: #{e.class}: #{e.message}"
  warn e.backtrace.grep(/#{Regexp.escape(File.basename(formula_path))}/).first(3).join("\n")
  exit 1
end
