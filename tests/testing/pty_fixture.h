#pragma once
// PtyFixture: a real pseudo-terminal for prompt tests. The code under test uses the slave side;
// the test writes keys to the master. A reader thread drains the master all the time (a full
// pty buffer would block the widget's write) and feeds a ScreenModel.

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "testing/screen_model.h"

namespace tessaly::testing {

class PtyFixture {
 public:
  explicit PtyFixture(unsigned short columns = 100, unsigned short rows = 30);
  PtyFixture(const PtyFixture&) = delete;
  PtyFixture& operator=(const PtyFixture&) = delete;
  // Hangs up; fails the running test if the output held a sequence the model does not know.
  ~PtyFixture();

  int slave() const { return m_slave; }
  void send(std::string_view bytes);
  void resize(unsigned short columns, unsigned short rows);

  // Waits (up to 5 s) until the screen shows `text`; on a timeout the pty is hung up, so the
  // code under test ends with an error instead of hanging, and false is returned.
  bool wait_for(std::string_view text);
  // Waits until the screen text is exactly `text`.
  bool wait_for_screen(std::string_view text);

  std::string screen() const;
  std::string history() const;
  // Every byte the slave side wrote.
  std::string output() const;

  // Stops the reader and closes the master: reads on the slave then fail.
  void hang_up();

 private:
  bool wait_until(const std::function<bool(const ScreenModel&)>& done, std::string_view what);
  void read_loop();

  int m_master = -1;
  int m_slave = -1;
  int m_wake = -1;
  mutable std::mutex m_mutex;
  std::condition_variable m_changed;
  ScreenModel m_screen;
  std::string m_output;
  std::thread m_reader;
};

}  // namespace tessaly::testing
