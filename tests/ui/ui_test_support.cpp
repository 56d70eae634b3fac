/*
 * Supplies the helpers the window tests share: a scratch folder made with mkdtemp and removed
 * recursively, a message box service that records each box and replies from a queue of scripted
 * answers, clips built by running an ffmpeg command, and a wait that polls a condition while
 * pumping the Qt event loop. ScriptedMessageBoxes installs itself as the platform service when
 * built and uninstalls on destruction, so it must outlive every dialog that shows boxes through
 * it. One mutex guards both the answers and the recorded boxes, so Answer, Show and Boxes may be
 * called from different threads.
 */
#include "ui/ui_test_support.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace ui_test {

TempDir::TempDir() {
    // mkdtemp rewrites the trailing XXXXXX in place, so the pattern must be a writable buffer;
    // path_ is set only once that succeeds, and a failure throws instead of leaving an unnamed
    // folder.
    std::string pattern = (std::filesystem::temp_directory_path() / "lumivane-ui-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    // The error_code overload keeps the destructor from throwing when the folder is already gone
    // or cannot be removed.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

ScriptedMessageBoxes::ScriptedMessageBoxes() { platform::SetMessageBoxService(this); }

ScriptedMessageBoxes::~ScriptedMessageBoxes() { platform::SetMessageBoxService(nullptr); }

void ScriptedMessageBoxes::Answer(int answer) {
    std::lock_guard lock(mutex_);
    answers_.push_back(answer);
}

int ScriptedMessageBoxes::Show(const std::string& text, const std::string& caption,
                               unsigned style) {
    std::lock_guard lock(mutex_);
    boxes_.push_back({text, caption, style});
    // Every box is recorded even after the script is used up; from then on each one gets IDOK.
    if (answers_.empty()) return platform::IDOK;
    const int answer = answers_.front();
    answers_.pop_front();
    return answer;
}

std::vector<ScriptedMessageBoxes::Box> ScriptedMessageBoxes::Boxes() const {
    std::lock_guard lock(mutex_);
    return boxes_;
}

bool MakeClip(const std::string& path, double seconds, const std::string& size, const Rate& rate,
              bool withAudio, const std::string& picture, const std::string& pictureFilters) {
    // A source that already carries options (one with '=', as "color=c=black") takes the rest
    // after ':', a bare one after '=': "testsrc" becomes
    // "testsrc=size=64x48:rate=25:duration=1.000000". pictureFilters is appended as it stands, so
    // it must begin with ','.
    std::string command = "ffmpeg -nostdin -loglevel error -y -f lavfi -i " + picture +
                          (picture.find('=') == std::string::npos ? "=" : ":") + "size=" + size + ":rate=" + rate.text + ":duration=" +
                          std::to_string(seconds) + pictureFilters;
    if (withAudio)
        command += " -f lavfi -i sine=frequency=440:sample_rate=44100:duration=" +
                   std::to_string(seconds) + " -c:a mp2";
    // -g 10 puts a key picture at most every ten pictures.
    command += " -c:v mpeg4 -q:v 5 -g 10 '" + path + "'";
    return std::system(command.c_str()) == 0;
}

bool WaitUntil(const std::function<bool()>& done, int timeoutMs) {
    QElapsedTimer clock;
    clock.start();
    // The condition is checked once more after the loop, so a time-out still returns its final
    // state.
    while (!done() && clock.elapsed() < timeoutMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return done();
}

}  // namespace ui_test
