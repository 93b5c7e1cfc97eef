#pragma once

#include <QObject>
#include <functional>
#include <vector>

// Qt has no quit request that can be cancelled, so the window's close, the
// Quit shortcut and the Quit action all come here: every guard is asked in
// turn, each answering when it is ready (after a dialog, say), and only when
// all allow it does exitAllowed() go out.
class ExitGuards : public QObject {
  Q_OBJECT

 public:
  // A guard calls `answer` once, now or later, with true to let the
  // application quit.
  using Answer = std::function<void(bool mayExit)>;
  using Guard = std::function<void(Answer answer)>;

  // Returns an id for remove().
  int add(Guard guard);
  void remove(int id);

  // Asks the guards in the order they were added. A request while one is
  // being answered is ignored.
  void requestExit();
  bool asking() const { return asking_; }

 signals:
  void exitAllowed();
  void exitCancelled();

 private:
  void ask(std::size_t index, int round);

  struct Entry {
    int id;
    Guard guard;
  };
  std::vector<Entry> guards_;
  int nextId_ = 1;
  int round_ = 0;
  bool asking_ = false;
};
