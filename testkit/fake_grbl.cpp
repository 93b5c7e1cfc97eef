/*
 * Simulates a GRBL controller behind a pseudo-terminal or a loopback TCP port, on a thread of its
 * own. Bytes read from the link get arrival times on a simulated wire, are delivered into a
 * limited receive buffer, gathered into lines and answered after a set time; the answers collect
 * in a string that the thread writes back. Each step has its own due time, and steps run in that
 * order. Tests steer it from other threads: one mutex guards the shared state, an eventfd
 * interrupts the thread's poll, and a condition variable announces recorded events.
 */
#include "testkit/fake_grbl.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pty.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <deque>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

#include "testkit/pty_baud.hpp"

namespace testkit {

namespace {

using Nanoseconds = std::chrono::nanoseconds;
// Means "not due". It is later than any real time, so it can go into std::min beside real due
// times.
constexpr SteadyTime never = SteadyTime::max();

std::string decimal(long long value) {
  // Room enough: the longest long long takes 20 characters with its sign.
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

// These bytes act the moment they arrive, even in the middle of a line, and take no room in the
// receive buffer.
bool isRealtime(unsigned char c) { return c == '?' || c == '!' || c == '~' || c == 0x18; }

// What GRBL keeps of a line: no blanks or control characters, no comments,
// upper case.
std::string grblClean(std::string_view line) {
  // "g1 x2 (cut) ; end" becomes "G1X2". A "(" that is never closed drops the rest of the line.
  std::string out;
  bool inComment = false;
  for (char c : line) {
    if (inComment) {
      if (c == ')') inComment = false;
      continue;
    }
    if (c == '(') {
      inComment = true;
    } else if (c == ';') {
      break;
    } else if (static_cast<unsigned char>(c) > ' ') {
      out += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    }
  }
  return out;
}

// The letter-number words of a cleaned line ("G90G21X1.5Y-2" → G90, G21, X1.5, Y-2).
std::vector<std::pair<char, double>> words(std::string_view line) {
  std::vector<std::pair<char, double>> found;
  std::size_t i = 0;
  while (i < line.size()) {
    const char letter = line[i++];
    double value = 0;
    const auto [end, failed] = std::from_chars(line.data() + i, line.data() + line.size(), value);
    // One unreadable word discards the whole line, so follow() doesn't act on half of it.
    if (failed != std::errc()) return {};
    i = static_cast<std::size_t>(end - line.data());
    found.emplace_back(letter, value);
  }
  return found;
}

std::string fixed3(double value) {
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 3);
  return std::string(buffer, result.ptr);
}

// Keeps the descriptor's other flags. readLink() reads until nothing is left, and on a blocking
// descriptor that last read would stall the thread with the mutex held.
void setNonBlocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

}  // namespace

// Values are kept as text because "$$" prints them as they stand, trailing zeros included. The set
// differs from FirmwareDefaults in $32 and in several steps, rates, accelerations and travels, so
// a test can tell whether the settings were wiped.
std::vector<std::pair<int, std::string>> DefaultSettings() {
  return {{0, "10"},         {1, "25"},         {2, "0"},          {3, "0"},
          {4, "0"},          {5, "0"},          {6, "0"},          {10, "1"},
          {11, "0.010"},     {12, "0.002"},     {13, "0"},         {20, "0"},
          {21, "0"},         {22, "0"},         {23, "0"},         {24, "25.000"},
          {25, "500.000"},   {26, "250"},       {27, "1.000"},     {30, "1000"},
          {31, "0"},         {32, "1"},         {100, "80.000"},   {101, "80.000"},
          {102, "250.000"},  {110, "6000.000"}, {111, "6000.000"}, {112, "500.000"},
          {120, "1000.000"}, {121, "1000.000"}, {122, "10.000"},   {130, "400.000"},
          {131, "300.000"},  {132, "50.000"}};
}

// What "$RST=$" and "$RST=*" put back in place of the current settings.
std::vector<std::pair<int, std::string>> FirmwareDefaults() {
  return {{0, "10"},        {1, "25"},        {2, "0"},         {3, "0"},         {4, "0"},
          {5, "0"},         {6, "0"},         {10, "1"},        {11, "0.010"},    {12, "0.002"},
          {13, "0"},        {20, "0"},        {21, "0"},        {22, "0"},        {23, "0"},
          {24, "25.000"},   {25, "500.000"},  {26, "250"},      {27, "1.000"},    {30, "1000"},
          {31, "0"},        {32, "0"},        {100, "250.000"}, {101, "250.000"}, {102, "250.000"},
          {110, "500.000"}, {111, "500.000"}, {112, "500.000"}, {120, "10.000"},  {121, "10.000"},
          {122, "10.000"},  {130, "200.000"}, {131, "200.000"}, {132, "200.000"}};
}

// The whole simulation. Apart from the setup before start() and the clean-up after the join, its
// fields are used under mu, by the thread in run() and by the FakeGrbl methods.
struct FakeGrbl::State {
  explicit State(FakeGrblOptions given) : options(std::move(given)) {
    statusFields = options.statusFields;
    if (statusFields.rfind("MPos:", 0) == 0) {
      // Followed moves start where the fields put the head.
      const char* at = statusFields.data() + 5;
      const char* end = statusFields.data() + statusFields.size();
      for (double& axis : position) {
        const auto parsed = std::from_chars(at, end, axis);
        // The number is stored before this check, so in "MPos:1.000,2.000,3.000|FS:0,0" the bar
        // ends the loop after all three axes are read. Axes the text doesn't give stay 0.
        if (parsed.ec != std::errc() || parsed.ptr == end || *parsed.ptr != ',') break;
        at = parsed.ptr + 1;
      }
    }
    for (const auto& [number, value] : options.settings) settings[number] = value;
  }

  // The thread is stopped and joined before the descriptors it polls are closed.
  ~State() {
    {
      std::lock_guard lock(mu);
      stopping = true;
      changed.notify_all();  // a frozen controller waits on it
    }
    wakeUp();
    // There is no thread to join when OnPty or OnTcp throws before start().
    if (thread.joinable()) thread.join();
    closeLink();
    for (int fd : {listener, wake}) {
      if (fd >= 0) ::close(fd);
    }
  }

  // The eventfd stays readable until run() reads it, so a wake-up sent just before the thread goes
  // to sleep isn't lost.
  void wakeUp() const {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(wake, &one, sizeof one);
  }

  void start() {
    // Has to exist before the thread starts, which polls it from its first round.
    wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    thread = std::thread([this] { run(); });
  }

  // --- the link -----------------------------------------------------------

  bool rateMatches() const {
    // TCP has no line rate, and a rate of 0 in the options turns the check off.
    if (tcp || options.baud == 0) return true;
    return slave >= 0 && TerminalBaud(slave) == options.baud;
  }

  // Marks each descriptor as closed, so a second call, such as the destructor's after a hang-up,
  // does nothing.
  void closeLink() {
    for (int* fd : {&master, &slave, &inotify, &connection}) {
      if (*fd >= 0) ::close(*fd);
      *fd = -1;
    }
  }

  void fail(const std::string& problem) {
    failures.push_back(problem);
    noteChange();
    // Called with mu held: a callback that calls a FakeGrbl method which locks mu would deadlock.
    if (options.onFailure) options.onFailure(problem);
  }

  void record(Event event) {
    events.push_back(std::move(event));
    noteChange();
  }

  // Wakes WaitUntil: something was recorded.
  void noteChange() {
    // WaitUntil compares this count, so it also notices a change made while it wasn't waiting.
    ++changes;
    changed.notify_all();
  }

  // --- simulation (all under mu) -------------------------------------------

  void emit(std::string_view bytes) {
    if (options.silent) return;
    if (rateMatches()) {
      out.append(bytes);
    } else {
      out.append(bytes.size(), '\xfe');  // what a wrong rate makes of it
    }
  }

  void reply(std::string_view line) {
    emit(line);
    emit("\r\n");
  }

  // Prints and records the alarm without locking anything; raiseAlarm() does that, and reset()
  // leaves it to the end of the boot.
  void printAlarm(int code, SteadyTime at) {
    reply("ALARM:" + decimal(code));
    record({Event::Kind::Alarm, decimal(code), at, 0});
  }

  // An alarm that locks G-code out and drops what the controller holds.
  void raiseAlarm(int code, SteadyTime at) {
    printAlarm(code, at);
    alarm = true;
    // GRBL answers no status request after a limit alarm until it is reset,
    // and comes back from that reset still in alarm.
    if (code == 1 || code == 2) {
      limitAlarm = true;
      resetTaken = false;
    }
    // The dropped lines get no answer, and their room in the receive buffer is free at once.
    lines.clear();
    partial.clear();
    partialBytes = 0;
    pending = 0;
  }

  bool simulatesMotion() const { return options.holdTime.count() > 0 || options.brakesFromSettings; }

  // How long the head takes to come to rest from a move under a hold.
  std::chrono::microseconds brakingTime() const {
    // A fixed hold time takes precedence over one worked out from the settings.
    if (options.holdTime.count() > 0 || !options.brakesFromSettings) return options.holdTime;
    const auto number = [this](int key) {
      double value = 0;
      const auto found = settings.find(key);
      if (found != settings.end()) std::from_chars(found->second.data(), found->second.data() + found->second.size(), value);
      return value;
    };
    // The faster axis and the weaker acceleration give the longest stop. 6000 mm/min is 100 mm/s,
    // and at 1000 mm/s² that takes 0.1 s.
    const double rate = std::max(number(110), number(111)) / 60;
    const double acceleration = std::min(number(120), number(121));
    // A setting that is missing, unreadable or zero would mean dividing by zero or stopping
    // instantly; it counts as the longest stop, a minute.
    if (!(rate > 0) || !(acceleration > 0)) return std::chrono::seconds(60);
    return std::chrono::microseconds(static_cast<std::int64_t>(std::min(60.0, rate / acceleration) * 1e6));
  }

  // Running, or slowing down under a hold.
  bool moving(SteadyTime at) const {
    const std::string state = reportedState(at);
    return state == "Run" || state == "Hold:1";
  }

  void reset(SteadyTime now) {
    // Has to come before the lines and the hold are cleared, since moving() judges by them. GRBL
    // raises ALARM:3 when a reset interrupts motion; the lock itself waits for the end of the boot
    // because alarm is cleared below.
    if (simulatesMotion() && stateOverride.empty() && moving(now)) {
      printAlarm(3, now);
      alarmAfterBoot = true;
    }
    // Read before the next line clears it: a reset doesn't lift a limit alarm, it comes back after
    // the boot.
    if (limitAlarm) alarmAfterBoot = true;
    limitAlarm = false;
    reportAt.reset();
    restAt.reset();
    lines.clear();
    partial.clear();
    partialBytes = 0;
    pending = 0;
    hold = false;
    alarm = false;
    // While this is set deliver() loses every byte; advance() prints the banner when the time
    // comes.
    bootAt = now + options.bootTime;
  }

  void opened(SteadyTime now) {
    record({Event::Kind::Opened, "", now, 0});
    // Bytes still on their way belong to whoever had the port before.
    wire.clear();
    if (!options.bannerOnOpen) return;
    reset(now);
    // Replaces the boot time reset() has just set, as a start caused by opening the port has a
    // length of its own.
    bootAt = now + options.openTime;
  }

  std::string reportedFields() const {
    if (!options.followMoves) return statusFields;
    const std::size_t bar = statusFields.find('|');
    // Keeps the bar and all that follows: "MPos:0,0,0|FS:0,0" changes only in front of "|FS:0,0".
    const std::string rest = bar == std::string::npos ? "" : statusFields.substr(bar);
    return "MPos:" + fixed3(position[0]) + "," + fixed3(position[1]) + "," + fixed3(position[2]) + rest;
  }

  // A move the controller accepted, followed when asked to. A jog's G90/G91
  // and G20/G21 hold for the jog alone; a G-code line's stay in force.
  void follow(std::string_view line, bool jog) {
    if (!options.followMoves) return;
    bool absolute = jog ? true : absoluteMode;
    bool inches = jog ? false : inchMode;
    int motion = jog ? 1 : motionMode;
    bool otherCommand = false;
    std::optional<double> x, y;
    // All words are read before anything moves, so a mode counts for its whole line wherever it
    // stands in it.
    for (const auto& [letter, value] : words(line)) {
      if (letter == 'G') {
        if (value == 90) absolute = true;
        else if (value == 91) absolute = false;
        else if (value == 20) inches = true;
        else if (value == 21) inches = false;
        else if (value == 0 || value == 1 || value == 2 || value == 3) motion = static_cast<int>(value);
        else if (value == 4 || value == 10 || value == 28 || value == 30 || value == 92) otherCommand = true;
      } else if (letter == 'X') {
        x = value;
      } else if (letter == 'Y') {
        y = value;
      }
    }
    // Stored before the check below, so a line that moves nothing can still change the modes.
    if (!jog) {
      absoluteMode = absolute;
      inchMode = inches;
      motionMode = motion;
    }
    // The axis words of commands such as G10 and G92 aren't the target of a plain move, and arcs
    // aren't followed either.
    if (otherCommand || (motion != 0 && motion != 1)) return;
    const double scale = inches ? 25.4 : 1.0;
    // With the head at 10 mm, X1 in inches goes to 25.4 in absolute mode and to 35.4 in relative
    // mode. Z keeps its starting value.
    if (x) position[0] = (absolute ? 0 : position[0]) + *x * scale;
    if (y) position[1] = (absolute ? 0 : position[1]) + *y * scale;
  }

  // The first rule that fits wins: a state forced by the test, then alarm, then hold. Input that
  // is not yet answered counts as running.
  std::string reportedState(SteadyTime at = std::chrono::steady_clock::now()) const {
    if (!stateOverride.empty()) return stateOverride;
    if (alarm) return "Alarm";
    if (hold) return restAt && at < *restAt ? "Hold:1" : "Hold:0";
    if (!lines.empty() || !partial.empty()) return "Run";
    return "Idle";
  }

  void countDelivered(SteadyTime at) {
    ++wireBytes;
    const auto byteTime = options.bytesPerSecond > 0
                              ? std::chrono::duration_cast<Nanoseconds>(std::chrono::duration<double>(
                                    1.0 / options.bytesPerSecond))
                              : Nanoseconds(0);
    // at is when the byte has fully arrived, so the wire became busy one byte time earlier. At
    // 1000 bytes a second, ten bytes back to back then span 10 ms and not 9.
    if (!wireStart) wireStart = at - byteTime;
    wireEnd = at;
  }

  void deliver(char c, SteadyTime at) {
    // Counted first, because a byte lost while booting has used the wire all the same.
    countDelivered(at);
    if (bootAt) return;  // booting: the byte is lost
    const auto byte = static_cast<unsigned char>(c);
    if (isRealtime(byte)) {
      record({Event::Kind::Realtime, std::string(1, c), at, 0});
      if (c == '?') {
        if (limitAlarm) return;
        if (options.reportTime.count() == 0) {
          report(at);
        } else if (!reportAt) {
          // Further "?" bytes before the report is due are merged into it.
          reportAt = at + options.reportTime;
        }
      } else if (c == '!') {
        // A second "!" doesn't start the braking again.
        if (!alarm && !hold) {
          // Asked before hold is set, as the hold changes the state that moving() looks at.
          if (simulatesMotion() && moving(at)) restAt = at + brakingTime();
          hold = true;
        }
      } else if (c == '~') {
        hold = false;
        restAt.reset();
      } else if (!limitAlarm || resetTaken) {
        // After a limit alarm a reset byte has no effect until ResetToContinue has sent its
        // message.
        reset(at);
      }
      return;
    }
    if (byte >= 0x80) {
      // GRBL's extended real-time commands (0x85 jog cancel, overrides):
      // recorded, never buffered; the simulation acts on none of them.
      record({Event::Kind::Realtime, std::string(1, c), at, 0});
      return;
    }
    // Bytes take up room until their line is answered. A sender that loses count is caught here:
    // the byte is dropped and a failure recorded.
    if (pending + 1 > receiveBuffer) {
      fail("receive buffer overflow: a byte came with " + decimal(static_cast<long long>(pending)) +
           " bytes unanswered");
      return;
    }
    ++pending;
    maxPending = std::max(maxPending, pending);
    ++partialBytes;
    // Either character ends a line, so "\r\n" gives a second, empty line with an "ok" of its own.
    if (c != '\n' && c != '\r') {
      partial += c;
      return;
    }
    // What was unanswered before this line: with "G21\n" still waiting, completing "G90\n" leaves
    // 8 - 4 = 4.
    const std::size_t older = pending - partialBytes;
    record({Event::Kind::Line, partial, at, older});
    lines.push_back({std::move(partial), partialBytes, at});
    partial.clear();
    partialBytes = 0;
  }

  void report(SteadyTime at) { reply("<" + reportedState(at) + "|" + reportedFields() + ">"); }

  void answer(const std::string& raw) {
    const std::string line = grblClean(raw);
    // Measured after cleaning, so blanks and comments don't count towards the limit.
    if (line.size() > 79) return reply("error:11");
    if (line.empty()) return reply("ok");
    // Comes before the alarm check because "$X" and "$H" have to work in an alarm.
    if (line[0] == '$') return answerDollar(line);
    if (alarm) return reply("error:9");
    follow(line, false);
    reply("ok");
  }

  // Branches that don't return share the "ok" at the end.
  void answerDollar(const std::string& line) {
    if (line == "$$") {
      // GRBL won't print its settings while the machine moves or holds.
      const std::string state = reportedState();
      // The line being answered has already left the queue, so "Run" here means that more input
      // has arrived behind it.
      if (state == "Run" || state.rfind("Hold", 0) == 0) return reply("error:8");
      for (const auto& [number, value] : settings) {
        std::string setting = "$";
        setting.append(decimal(number)).append("=").append(value);
        reply(setting);
      }
    } else if (line == "$I") {
      reply("[VER:1.1h.20190825:]");
      reply("[OPT:V,15,128]");
    } else if (line == "$G") {
      reply("[GC:G0 G54 G17 G21 G90 G94 M5 M9 T0 F0 S0]");
    } else if (line == "$X") {
      alarm = false;
      reply("[MSG:Caution: Unlocked]");
    } else if (line == "$H") {
      alarm = false;
    } else if (line == "$") {
      reply("[HLP:$$ $# $G $I $N $x=val $Nx=line $J=line $SLP $C $X $H ~ ! ? ctrl-x]");
    } else if (const auto equals = line.find('='); equals != std::string::npos && equals > 1 &&
                                                   std::all_of(line.begin() + 1, line.begin() + static_cast<long>(equals),
                                                               [](char c) { return c >= '0' && c <= '9'; })) {
      // Reached only with digits alone between "$" and "=": "$110=500.000" stores the text
      // "500.000" under 110, while "$N0=G21" goes on to the branches below.
      int number = 0;
      std::from_chars(line.data() + 1, line.data() + equals, number);
      settings[number] = line.substr(equals + 1);
    } else if (line == "$RST=$" || line == "$RST=*") {
      // Cleared first, so numbers that the defaults don't have disappear too.
      settings.clear();
      for (const auto& [number, value] : FirmwareDefaults()) settings[number] = value;
    } else if (line.rfind("$J=", 0) == 0) {
      if (alarm) return reply("error:9");
      follow(std::string_view(line).substr(3), true);
    } else if (line.rfind("$N", 0) != 0 && line != "$#" && line != "$C" && line != "$SLP" &&
               line.rfind("$RST=", 0) != 0) {
      // The commands named in the condition get a bare "ok" without being simulated; anything else
      // is unknown.
      return reply("error:3");
    }
    reply("ok");
  }

  void process(SteadyTime at) {
    Line line = std::move(lines.front());
    lines.pop_front();
    // Gives back the line's room, its end character included, before the answer goes out, as a
    // sender counting bytes expects.
    pending -= line.bytes;
    lastAnswer = at;
    // Compared with the line as it was received, not cleaned: a trigger for "G0X1" doesn't match
    // "g0 x1". The first one added wins.
    const auto trigger = std::find_if(triggers.begin(), triggers.end(),
                                      [&](const Trigger& t) { return t.line == line.text; });
    if (trigger == triggers.end()) {
      answer(line.text);
    } else {
      switch (trigger->action) {
        case Action::Reject: reply("error:" + decimal(trigger->code)); break;
        case Action::Alarm: raiseAlarm(trigger->code, at); break;
        case Action::Reset: reset(at); break;
        case Action::HangUp:
          // A little later, so the answers written so far are read first: a
          // hang-up throws away what the port has not read yet.
          hangUpAt = at + std::chrono::milliseconds(100);
          break;
        // Silence frees the line's room without an answer. A Runs line doesn't get here, because
        // lineDue() keeps it at the front of the queue.
        case Action::Silence:
        case Action::Runs: break;
      }
    }
    // The sender now has nothing outstanding, so the time until its next byte is its own; flush()
    // starts that clock.
    if (lines.empty() && partial.empty() && wire.empty()) answered = true;
  }

  bool runs(const std::string& line) const {
    return std::any_of(triggers.begin(), triggers.end(),
                       [&](const Trigger& t) { return t.action == Action::Runs && t.line == line; });
  }

  SteadyTime lineDue() const {
    if (lines.empty() || !answering || hangUpAt) return never;
    if (runs(lines.front().text)) return never;
    // Lines are answered one after another: completed at 10 and 11 ms with 5 ms a line, they are
    // answered at 15 and 20 ms.
    const SteadyTime start = std::max(lines.front().completeAt, lastAnswer);
    return start + options.lineTime;
  }

  // Runs every delivery, answer and boot that is due by `now`, earliest first.
  void advance(SteadyTime now) {
    // Due times are worked out afresh for each step, since a step can add others or cancel them.
    while (!hangUpRequested) {
      const SteadyTime wireDue = wire.empty() ? never : wire.front().at;
      const SteadyTime answerDue = lineDue();
      const SteadyTime bootDue = bootAt.value_or(never);
      const SteadyTime hangUpDue = hangUpAt.value_or(never);
      const SteadyTime reportDue = reportAt.value_or(never);
      const SteadyTime due = std::min({wireDue, answerDue, bootDue, hangUpDue, reportDue});
      if (due > now) break;
      // At equal times a byte comes last, so an answer due at the same moment frees its room in
      // the buffer first.
      if (due == reportDue) {
        reportAt.reset();
        report(due);
      } else if (due == hangUpDue) {
        hangUpAt.reset();
        hangUpRequested = true;
      } else if (due == bootDue) {
        bootAt.reset();
        record({Event::Kind::Banner, options.banner, due, 0});
        emit("\r\n");
        reply(options.banner);
        // The lock put off by reset() takes hold here, after the banner.
        if (alarmAfterBoot) {
          alarmAfterBoot = false;
          alarm = true;
          reply("[MSG:'$H'|'$X' to unlock]");
        }
      } else if (due == answerDue) {
        process(due);
      } else {
        const char c = wire.front().c;
        wire.pop_front();
        deliver(c, due);
      }
    }
  }

  // Must cover the same sources as advance(), or the thread would sleep past one of them.
  SteadyTime nextDue() const {
    return std::min({wire.empty() ? never : wire.front().at, lineDue(), bootAt.value_or(never),
                     hangUpAt.value_or(never), reportAt.value_or(never)});
  }

  void received(std::string_view bytes, SteadyTime now) {
    // The first bytes read after the answers went out end the measured gap.
    if (waitingForSender) {
      answerGaps.push_back(std::chrono::duration_cast<Nanoseconds>(now - answeredAt));
      waitingForSender = false;
    }
    if (!rateMatches()) return;  // noise to the controller
    // Answers already due must free their room first; otherwise bytes delivered at once could
    // overflow a buffer that should have emptied.
    advance(now);
    if (options.bytesPerSecond <= 0) {
      for (char c : bytes) deliver(c, now);
      return;
    }
    const auto byteTime = std::chrono::duration_cast<Nanoseconds>(
        std::chrono::duration<double>(1.0 / options.bytesPerSecond));
    for (char c : bytes) {
      // A byte starts when the one before it has ended. At 1000 bytes a second, three bytes read
      // together arrive after 1, 2 and 3 ms, and one read at 1 ms arrives at 4.
      const SteadyTime start = std::max(now, lastDelivery);
      lastDelivery = start + byteTime;
      wire.push_back({c, lastDelivery});
    }
  }

  // --- the thread ----------------------------------------------------------

  int linkFd() const { return tcp ? connection : master; }

  void readLink(SteadyTime now) {
    const int fd = linkFd();
    if (fd < 0) return;
    char buffer[4096];
    while (true) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n > 0) {
        received(std::string_view(buffer, static_cast<std::size_t>(n)), now);
        continue;
      }
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
      // Pseudo-terminal: EIO while nobody holds the port; TCP: the client left.
      if (tcp) {
        ::close(connection);
        // Lets takeEvents() accept the next client.
        connection = -1;
      }
      return;
    }
  }

  void flush(SteadyTime now) {
    const int fd = linkFd();
    if (fd < 0) {
      // With nobody connected the text is lost, so a later client doesn't receive old answers.
      out.clear();
      return;
    }
    while (!out.empty()) {
      // MSG_NOSIGNAL makes a client that has left an error return, where SIGPIPE would end the
      // process.
      const ssize_t n = tcp ? ::send(fd, out.data(), out.size(), MSG_NOSIGNAL)
                            : ::write(fd, out.data(), out.size());
      // What the link didn't take stays in out, and run() polls for room to write it.
      if (n <= 0) break;
      out.erase(0, static_cast<std::size_t>(n));
    }
    // The clock starts once the last answer has left, not when it was made.
    if (answered && out.empty()) {
      answered = false;
      waitingForSender = true;
      answeredAt = now;
    }
  }

  void takeEvents(SteadyTime now) {
    // An open shows up as an event on the watched terminal. Several opens reported by one read
    // count as one.
    if (inotify >= 0) {
      alignas(inotify_event) char buffer[4096];
      while (::read(inotify, buffer, sizeof buffer) > 0) opened(now);
    }
    if (listener >= 0) {
      const int client = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (client >= 0) {
        if (connection >= 0) {
          ::close(client);  // one client at a time, like a network controller
        } else {
          // Without this, Nagle's algorithm could hold short answers back and distort the timing.
          const int yes = 1;
          ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
          connection = client;
          opened(now);
        }
      }
    }
  }

  // Each round runs what is due, writes the output, carries out a hang-up, sleeps until the next
  // due time or an event, and then reads the link.
  void run() {
    std::unique_lock lock(mu);
    while (!stopping) {
      if (frozen && !hangUpRequested) {
        // Nothing read, nothing written: bytes wait in the link.
        changed.wait(lock, [this] { return !frozen || stopping || hangUpRequested; });
        continue;
      }
      auto now = std::chrono::steady_clock::now();
      advance(now);
      flush(now);
      // Comes after the flush, so answers made before the hang-up are still offered to the link.
      if (hangUpRequested) {
        hangUpRequested = false;
        if (tcp) {
          if (connection >= 0) ::close(connection);
          connection = -1;
        } else {
          closeLink();
        }
        // Bytes on the wire go with the link.
        wire.clear();
        hangUpAt.reset();
        hungUp = true;
        // Releases HangUp(), which waits until the link is really closed.
        hungUpChanged.notify_all();
      }

      // poll skips negative descriptors, so a closed link or an absent listener needs no special
      // case.
      pollfd fds[3] = {{wake, POLLIN, 0}, {-1, 0, 0}, {-1, 0, 0}};
      fds[1].fd = linkFd();
      // POLLOUT is asked for only with text waiting; an idle link is nearly always writable, and
      // the poll would return at once each time.
      fds[1].events = static_cast<short>(POLLIN | (out.empty() ? 0 : POLLOUT));
      fds[2].fd = tcp ? listener : inotify;
      fds[2].events = POLLIN;
      const SteadyTime due = nextDue();
      timespec wait{};
      // A null timeout sleeps until an event comes, for when nothing is due.
      timespec* timeout = nullptr;
      if (due != never) {
        const auto left = std::max(Nanoseconds(0), std::chrono::duration_cast<Nanoseconds>(due - now));
        // 1.25 s becomes 1 s and 250,000,000 ns.
        wait.tv_sec = static_cast<time_t>(left.count() / 1'000'000'000);
        wait.tv_nsec = static_cast<long>(left.count() % 1'000'000'000);
        timeout = &wait;
      }
      // Released for the sleep so that tests can get in. Whatever they change meanwhile is why the
      // time and frozen are read again below.
      lock.unlock();
      ::ppoll(fds, 3, timeout, nullptr);
      lock.lock();
      now = std::chrono::steady_clock::now();
      if (fds[0].revents != 0) {
        // Empties the eventfd, which would otherwise end every later poll at once.
        std::uint64_t count = 0;
        [[maybe_unused]] const ssize_t n = ::read(wake, &count, sizeof count);
      }
      if (frozen) continue;  // frozen while it waited: the bytes stay in the link
      // Before reading: an opening clears the wire and may reset the controller, and the new
      // client's first bytes must come after that.
      takeEvents(now);
      if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) readLink(now);
    }
  }

  struct WireByte {
    char c;
    // When the byte has fully arrived, not when it starts.
    SteadyTime at;
  };
  struct Line {
    std::string text;
    // Includes the end character, which text leaves out, so that process() gives back exactly what
    // deliver() counted.
    std::size_t bytes;
    SteadyTime completeAt;
  };
  struct Trigger {
    std::string line;
    Action action;
    // Used by Reject and Alarm alone.
    int code;
  };

  FakeGrblOptions options;
  bool tcp = false;
  int master = -1;
  // Kept open to read the rate that the client has set on the terminal.
  int slave = -1;
  int inotify = -1;
  std::string slaveName;
  int listener = -1;
  int connection = -1;
  int tcpPort = 0;
  int wake = -1;
  std::thread thread;

  // Mutable, so that const getters can lock it.
  mutable std::mutex mu;
  std::condition_variable hungUpChanged;
  mutable std::condition_variable changed;
  std::uint64_t changes = 0;  // events and failures recorded so far
  bool stopping = false;
  bool hangUpRequested = false;
  bool hungUp = false;

  std::deque<WireByte> wire;
  // When the wire falls free for the next byte.
  SteadyTime lastDelivery{};
  std::deque<Line> lines;
  std::string partial;
  std::size_t partialBytes = 0;
  // Equals partialBytes plus the bytes of all waiting lines; code that drops either must adjust it
  // too.
  std::size_t pending = 0;
  std::size_t maxPending = 0;
  SteadyTime lastAnswer{};
  std::optional<SteadyTime> bootAt;
  std::optional<SteadyTime> hangUpAt;
  bool hold = false;
  std::optional<SteadyTime> restAt;  // under a hold: when the head is at rest
  bool alarm = false;
  bool limitAlarm = false;  // ALARM:1 or ALARM:2 since the last reset
  bool resetTaken = true;   // after a limit alarm: its message is out, a reset works
  bool alarmAfterBoot = false;
  bool frozen = false;
  std::optional<SteadyTime> reportAt;  // a merged status report is due
  bool answering = true;
  std::string stateOverride;
  std::string statusFields;
  // Followed moves only: the position in mm and the modes in force.
  double position[3] = {0, 0, 0};
  bool absoluteMode = true;
  bool inchMode = false;
  int motionMode = 0;
  std::map<int, std::string> settings;
  std::vector<Trigger> triggers;
  std::string out;

  std::vector<Event> events;
  std::vector<std::string> failures;
  std::uint64_t wireBytes = 0;
  std::optional<SteadyTime> wireStart;
  SteadyTime wireEnd{};
  // First step of measuring a gap: set when all input is answered. waitingForSender follows once
  // the answers are written, and the next byte ends it.
  bool answered = false;
  bool waitingForSender = false;
  SteadyTime answeredAt{};
  std::vector<Nanoseconds> answerGaps;
};

FakeGrbl::FakeGrbl(std::unique_ptr<State> state) : state_(std::move(state)) {}

// Defined here because the unique_ptr needs the complete State to destroy it.
FakeGrbl::~FakeGrbl() = default;

std::unique_ptr<FakeGrbl> FakeGrbl::OnPty(FakeGrblOptions options) {
  auto state = std::make_unique<State>(std::move(options));
  termios raw{};
  // Raw mode keeps the terminal from echoing, editing lines or translating line ends.
  cfmakeraw(&raw);
  char name[256] = {};
  if (::openpty(&state->master, &state->slave, name, &raw, nullptr) != 0) {
    throw std::runtime_error("openpty failed");
  }
  state->slaveName = name;
  setNonBlocking(state->master);
  state->inotify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  // Added after openpty, whose own opening of the terminal would otherwise count as a client's.
  if (state->inotify < 0 || ::inotify_add_watch(state->inotify, name, IN_OPEN) < 0) {
    throw std::runtime_error("inotify on the pseudo-terminal failed");
  }
  // Comes last, since the thread uses the descriptors set up above. If a step throws, State's
  // destructor closes what was opened so far.
  state->start();
  return std::unique_ptr<FakeGrbl>(new FakeGrbl(std::move(state)));
}

std::unique_ptr<FakeGrbl> FakeGrbl::OnTcp(FakeGrblOptions options) {
  auto state = std::make_unique<State>(std::move(options));
  state->tcp = true;
  state->listener = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The zeroed address asks for port 0, for which the system picks a free one; getsockname then
  // reads back which.
  socklen_t length = sizeof address;
  if (state->listener < 0 ||
      ::bind(state->listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(state->listener, 4) != 0 ||
      ::getsockname(state->listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error("listening on 127.0.0.1 failed");
  }
  state->tcpPort = ntohs(address.sin_port);
  state->start();
  return std::unique_ptr<FakeGrbl>(new FakeGrbl(std::move(state)));
}

// Empty on TCP, as TcpPort() is 0 on a pseudo-terminal. Both are set before the thread starts and
// need no lock.
std::string FakeGrbl::PortName() const { return state_->slaveName; }

int FakeGrbl::TcpPort() const { return state_->tcpPort; }

void FakeGrbl::When(std::string line, Action action, int code) {
  std::lock_guard lock(state_->mu);
  state_->triggers.push_back({std::move(line), action, code});
}

void FakeGrbl::SendAlarm(int code) {
  {
    std::lock_guard lock(state_->mu);
    state_->raiseAlarm(code, std::chrono::steady_clock::now());
  }
  // Without the wake-up the text would stay in out until something else ended the poll.
  state_->wakeUp();
}

void FakeGrbl::ResetToContinue() {
  {
    std::lock_guard lock(state_->mu);
    state_->reply("[MSG:Reset to continue]");
    state_->resetTaken = true;
  }
  state_->wakeUp();
}

// Works even where a reset byte would be ignored after a limit alarm.
void FakeGrbl::Reset() {
  {
    std::lock_guard lock(state_->mu);
    state_->reset(std::chrono::steady_clock::now());
  }
  state_->wakeUp();
}

void FakeGrbl::HangUp() {
  std::unique_lock lock(state_->mu);
  state_->hangUpRequested = true;
  // Cleared first, so an earlier hang-up doesn't end the wait below, which releases mu for the
  // thread to do its work.
  state_->hungUp = false;
  state_->changed.notify_all();  // a frozen controller waits on it
  state_->wakeUp();
  state_->hungUpChanged.wait(lock, [this] { return state_->hungUp; });
}

void FakeGrbl::Send(std::string bytes) {
  {
    std::lock_guard lock(state_->mu);
    // Treated like any answer: dropped when silent, garbled at a wrong rate.
    state_->emit(bytes);
  }
  state_->wakeUp();
}

// Takes precedence over the simulated state in reports; an empty text hands the report back to the
// simulation.
void FakeGrbl::SetState(std::string state) {
  std::lock_guard lock(state_->mu);
  state_->stateOverride = std::move(state);
}

// When moves are followed, reports use only what comes after the first bar, and the position stays
// where it was.
void FakeGrbl::SetStatusFields(std::string fields) {
  std::lock_guard lock(state_->mu);
  state_->statusFields = std::move(fields);
}

void FakeGrbl::SetAnswering(bool answering) {
  {
    std::lock_guard lock(state_->mu);
    state_->answering = answering;
    // Lines held back are answered from now on, not as if they had been due.
    if (answering) state_->lastAnswer = std::chrono::steady_clock::now();
  }
  state_->wakeUp();
}

void FakeGrbl::SetFrozen(bool frozen) {
  {
    std::lock_guard lock(state_->mu);
    state_->frozen = frozen;
    state_->changed.notify_all();
  }
  // The thread may be waiting on changed or sleeping in the poll, so both are signalled.
  state_->wakeUp();
}

void FakeGrbl::SetSetting(int number, std::string value) {
  std::lock_guard lock(state_->mu);
  state_->settings[number] = std::move(value);
}

std::vector<Event> FakeGrbl::Events() const {
  std::lock_guard lock(state_->mu);
  return state_->events;
}

std::vector<std::string> FakeGrbl::Lines() const {
  std::lock_guard lock(state_->mu);
  std::vector<std::string> lines;
  for (const Event& event : state_->events) {
    if (event.kind == Event::Kind::Line) lines.push_back(event.text);
  }
  return lines;
}

std::size_t FakeGrbl::LineCount() const {
  std::lock_guard lock(state_->mu);
  return static_cast<std::size_t>(std::count_if(
      state_->events.begin(), state_->events.end(),
      [](const Event& event) { return event.kind == Event::Kind::Line; }));
}

std::size_t FakeGrbl::RealtimeCount(char byte) const {
  std::lock_guard lock(state_->mu);
  return static_cast<std::size_t>(
      std::count_if(state_->events.begin(), state_->events.end(), [byte](const Event& event) {
        return event.kind == Event::Kind::Realtime && event.text[0] == byte;
      }));
}

std::size_t FakeGrbl::MaxPending() const {
  std::lock_guard lock(state_->mu);
  return state_->maxPending;
}

std::vector<std::string> FakeGrbl::Failures() const {
  std::lock_guard lock(state_->mu);
  return state_->failures;
}

// busySeconds is what the bytes take at the full rate, spanSeconds the time from first to last.
// 500 bytes at 1000 a second spread over 1 s give 0.5 and 1: the wire was idle half the time.
WireStats FakeGrbl::Wire() const {
  std::lock_guard lock(state_->mu);
  WireStats stats;
  stats.bytes = state_->wireBytes;
  if (state_->options.bytesPerSecond > 0) {
    stats.busySeconds = static_cast<double>(stats.bytes) / state_->options.bytesPerSecond;
  }
  if (state_->wireStart) {
    stats.spanSeconds = std::chrono::duration<double>(state_->wireEnd - *state_->wireStart).count();
  }
  return stats;
}

std::vector<std::chrono::nanoseconds> FakeGrbl::AnswerToNextByte() const {
  std::lock_guard lock(state_->mu);
  return state_->answerGaps;
}

// Starts the measurements again but keeps the recorded events and failures.
void FakeGrbl::ResetStats() {
  std::lock_guard lock(state_->mu);
  state_->wireBytes = 0;
  state_->wireStart.reset();
  state_->answerGaps.clear();
  state_->waitingForSender = false;
  // Not zero: bytes still unanswered go on taking up room.
  state_->maxPending = state_->pending;
}

bool FakeGrbl::WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) const {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::unique_lock lock(state_->mu);
  while (true) {
    // Noted before the condition is tried, so a change made while it runs ends the wait at once.
    const std::uint64_t seen = state_->changes;
    // The condition usually calls getters, which lock mu themselves, and would deadlock if it were
    // held here.
    lock.unlock();
    if (condition()) return true;
    lock.lock();
    if (!state_->changed.wait_until(lock, deadline, [&] { return state_->changes != seen; })) {
      lock.unlock();
      // Time is up; a last look decides.
      return condition();
    }
  }
}

}  // namespace testkit
