/*
 * Turns G-code files into pending jobs, moves laser-position jobs to the head, and builds the
 * lines that frame a job. Opening runs from the chooser through openGCode, which has loadGCodeFile
 * read, decode and parse the file on a worker, then stores the job in the application state or
 * turns the failure into a sentence. readyAt also hands its engine call to a worker, while
 * frameLines calls the engine on the caller's thread, so it can take time or throw there.
 */
#include "app/laser/link/job_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFileDialog>
#include <QString>
#include <cerrno>
#include <memory>
#include <regex>
#include <stdexcept>
#include <string_view>
#include <system_error>

#include "app/base/engine.hpp"
#include "app/laser/link/machine.hpp"
#include "app/state/app_state.hpp"

namespace job_file {
namespace {

// Everything after the last slash: "/jobs/part.nc" gives "part.nc", and a path without a slash is
// its own name.
std::string fileName(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Reads in pieces of 64 KiB until read reports the end. The size from fstat only sets the
// reservation, so a file that grows meanwhile, or one that reports size 0, is still read to its
// end.
std::string readWhole(const std::string& path) {
  const auto failed = [&](int error) {
    return std::runtime_error("Couldn't read " + path + ": " + std::generic_category().message(error) + ".");
  };
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) throw failed(errno);
  struct stat info {};
  // Opening a directory for reading succeeds, so it is caught here and reported in the same
  // wording as a read failure. If fstat itself fails, info stays zeroed and the read below
  // decides.
  if (::fstat(descriptor, &info) == 0 && S_ISDIR(info.st_mode)) {
    ::close(descriptor);
    throw failed(EISDIR);
  }
  std::string bytes;
  if (info.st_size > 0) bytes.reserve(static_cast<std::size_t>(info.st_size));
  char buffer[1 << 16];
  for (;;) {
    const ssize_t got = ::read(descriptor, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      // Saved first, because close may overwrite errno before the message is made.
      const int error = errno;
      ::close(descriptor);
      throw failed(error);
    }
    if (got == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(descriptor);
  return bytes;
}

bool isUtf8(const std::string& bytes) {
  return QUtf8StringView(bytes.data(), static_cast<qsizetype>(bytes.size())).isValidUtf8();
}

}  // namespace

const Engine& sharedEngine() { return Engine::shared(); }

void loadGCodeFile(QObject* context, const std::string& path, std::function<void(Outcome<PendingJob>)> done,
                   EngineSource engine) {
  // A large file's job is millions of lines: it comes back behind a pointer
  // and is moved, never copied, on the UI thread.
  inBackground(
      context,
      [path, engine = std::move(engine)] {
        std::string text = readWhole(path);
        // Qt puts U+FFFD for each malformed sequence; valid text is used as read.
        if (!isUtf8(text)) text = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toStdString();
        // engine() is called here, inside the worker, because the default source gives each thread
        // its own engine.
        return std::make_shared<PendingJob>(PendingJob::fromText(engine(), fileName(path), text));
      },
      [done = std::move(done)](Outcome<std::shared_ptr<PendingJob>> outcome) {
        Outcome<PendingJob> job;
        job.problem = std::move(outcome.problem);
        // Both the optional and the pointer in it are checked; after a failure the value stays
        // empty and only the problem goes on.
        if (outcome.value && *outcome.value) job.value.emplace(std::move(**outcome.value));
        done(std::move(job));
      });
}

std::string gcodeFileMessage(std::string_view error) {
  if (error == "Empty") return "That file has no G-code in it.";
  static const std::regex tooLong(R"(LineTooLong \{ line_number: (\d+), length: (\d+) \})");
  // Holds iterators into error, so its pieces are copied out with str() while that text is alive.
  std::match_results<std::string_view::const_iterator> match;
  if (std::regex_search(error.begin(), error.end(), match, tooLong)) {
    return "Line " + match[1].str() + " is " + match[2].str() + " characters long; GRBL accepts at most 79.";
  }
  // GRBL acts on such a byte the moment it arrives (a reset, a hold), even in
  // the middle of a line.
  static const std::regex controlByte(R"(ControlByte \{ line_number: (\d+), byte: (\d+) \})");
  if (std::regex_search(error.begin(), error.end(), match, controlByte)) {
    return "Line " + match[1].str() + " holds a character GRBL can't take inside a line (byte " + match[2].str() +
           "), so it can't be sent.";
  }
  static const std::regex notFinite(R"(NotFinite \{ line_number: (\d+) \})");
  if (std::regex_search(error.begin(), error.end(), match, notFinite)) {
    return "Line " + match[1].str() + " holds a number that GRBL can't read.";
  }
  return std::string(error);
}

void readyAt(QObject* context, const PendingJob& job, std::optional<Position> position,
             std::function<void(Outcome<std::optional<PendingJob>>)> done, EngineSource engine) {
  if (!job.startsAtLaserPosition) return done({std::optional<PendingJob>(job), {}});
  // The outer value is set and the inner one empty: an unknown position is an answer, not a
  // failure. A bare nullopt would leave the outer one empty.
  if (!position) return done({std::optional<PendingJob>(std::nullopt), {}});
  // The engine gets the whole text again with the marker as its first line: a job of "G0 X1" and
  // "M5" is sent as the marker, "G0 X1" and "M5", with line feeds between them and none at the
  // end.
  const QByteArray& lines = job.lines.text();
  std::string text;
  text.reserve(std::string_view(laserPositionMarker).size() + 1 + static_cast<std::size_t>(lines.size()));
  text += laserPositionMarker;
  text += '\n';
  // Without the last line's line feed, as the file would read.
  if (!lines.isEmpty()) text.append(lines.constData(), static_cast<std::size_t>(lines.size()) - 1);
  // The task owns its copies of the name, text and position, so job may go away once this returns.
  inBackground(
      context,
      [name = job.name, text = std::move(text), at = *position, engine = std::move(engine)] {
        const Json answer =
            engine().call("job", Json{{"name", name}, {"text", text}, {"placeAt", Json::array({at.first, at.second})}});
        return std::optional<PendingJob>(PendingJob::fromAnswer(answer));
      },
      std::move(done));
}

// Bounds are left, bottom, width and height, and only the first two are shifted for a
// laser-position job. With bounds 0, 0, 40, 20 and the head at 100, 50 the box is 100, 50, 40, 20;
// on a bed 130 wide its right edge, 140, lies past 130.01, so clipped becomes true. No value means
// no frame can be made, while an empty list means the engine gave no lines.
std::optional<std::vector<std::string>> frameLines(const Engine& engine, const PendingJob& job,
                                                   std::optional<BedSize> bed, bool outlineWanted,
                                                   std::optional<Position> position, double feed, double maxS,
                                                   double power, bool* clipped) {
  // Set before the early returns, so the caller finds no leftover value; it also stays false while
  // the bed is unknown.
  if (clipped) *clipped = false;
  if (!job.bounds.is_array() || job.bounds.size() != 4) return std::nullopt;
  Position shift{0, 0};
  Json returnTo;
  if (job.startsAtLaserPosition) {
    if (!position) return std::nullopt;
    shift = *position;
    returnTo = Json::array({position->first, position->second});
  }
  Json arguments{{"power", power}, {"maxS", maxS}, {"feed", feed},
                 {"bed", bed ? Json::array({0.0, 0.0, bed->width, bed->height}) : Json()}, {"returnTo", returnTo}};
  if (outlineWanted && job.outline.is_array() && !job.outline.empty()) {
    Json points = Json::array();
    for (const auto& point : job.outline) {
      points.push_back(Json::array({point[0].get<double>() + shift.first, point[1].get<double>() + shift.second}));
    }
    arguments["outline"] = std::move(points);
  } else {
    const Json& b = job.bounds;
    arguments["box"] = Json::array({b[0].get<double>() + shift.first, b[1].get<double>() + shift.second,
                                    b[2].get<double>(), b[3].get<double>()});
  }
  // Judged from the bounds even when the outline is framed, and before the engine call, so it is
  // set even if that call throws.
  if (clipped && bed) {
    // The job's box where it burns; past the bed by less than this is rounding.
    constexpr double rounding = 0.01;
    const Json& b = job.bounds;
    const double left = b[0].get<double>() + shift.first, bottom = b[1].get<double>() + shift.second;
    *clipped = left < -rounding || bottom < -rounding || left + b[2].get<double>() > bed->width + rounding ||
               bottom + b[3].get<double>() > bed->height + rounding;
  }
  const Json answer = engine.call("frame", arguments);
  std::vector<std::string> lines;
  if (answer.is_object() && answer.contains("lines") && answer["lines"].is_array()) {
    for (const auto& line : answer["lines"]) {
      if (line.is_string()) lines.push_back(line.get<std::string>());
    }
  }
  return lines;
}

// Keeps the number of lines, not their text: jobs alike in name, count, bounds and outline compare
// as the same job.
FramedJob framedJob(const PendingJob& job) { return {job.name, job.lines.size(), job.bounds, job.outline}; }

}  // namespace job_file

namespace job_placement {

// The call returns at once and the answer comes by signal. Both handlers share one flag, so a
// rejection that follows a selection doesn't answer a second time.
FileChooser systemChooser(QWidget* parent) {
  return [parent](std::function<void(Chosen)> answer) {
    auto* dialog = new QFileDialog(parent, "Open G-code", QString(), gcodeFilter);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    auto answered = std::make_shared<bool>(false);
    QObject::connect(dialog, &QFileDialog::fileSelected, dialog, [answer, answered](const QString& file) {
      *answered = true;
      answer({file.toStdString(), {}});
    });
    QObject::connect(dialog, &QDialog::rejected, dialog, [answer, answered] {
      if (!*answered) answer({});
    });
    dialog->open();
  };
}

// The state is held by reference across the panel and the read, so it must outlive both. A cancel
// or a panel failure ends before busy is called at all.
void openGCode(AppState& state, const FileChooser& chooser, std::function<void(bool)> busy,
               std::function<void(std::optional<std::string>)> done, job_file::EngineSource engine) {
  chooser([&state, busy = std::move(busy), done = std::move(done), engine = std::move(engine)](Chosen chosen) {
    if (!chosen.problem.empty()) return done(chosen.problem);
    if (!chosen.path) return done(std::nullopt);
    busy(true);
    job_file::loadGCodeFile(
        &state, *chosen.path,
        [&state, busy, done](Outcome<PendingJob> outcome) {
          std::optional<std::string> problem;
          // The job is in place before busy(false) and done run, so either may already use it.
          if (outcome.value) state.setPendingJob(std::move(*outcome.value));
          else problem = job_file::gcodeFileMessage(outcome.problem);
          busy(false);
          done(problem);
        },
        engine);
  });
}

}  // namespace job_placement
