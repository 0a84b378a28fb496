// The native side of the fixed session: the same frames and calls through
// the Linux build of the filter, on the test host of the test tree. Its
// output files must equal, byte for byte, those the Win32 host gets from the
// real plug-in under wine.
//
// Writes the output files and report.txt into the working directory; the exit
// code is the number of failed checks.
#include <cstdio>

#include "fixed_session.h"
#include "settings/script.h"
#include "support/test_host.h"

namespace {

class NativeSession final : public fixed_session::FilterSession {
 public:
  NativeSession()
      : host_(fixed_session::kWidth, fixed_session::kHeight, fixed_session::kSourcePitchWords, true,
              fixed_session::kOutputPitchWords, true) {}

  int init() override { return host_.init(); }
  void config(ScriptValue* arguments, int count) override { Config(nullptr, &host_.activation(), arguments, count); }
  bool scriptString(char* buffer, int length) override {
    return extractorScriptString(&host_.activation(), nullptr, buffer, length);
  }
  void caption(char* buffer) override { extractorCaption(&host_.activation(), nullptr, buffer); }
  int start() override { return host_.start(); }
  int run(int32_t outputFrame, int32_t sourceFrame, int32_t outputFrameMs, int32_t sourceFrameMs) override {
    return host_.run(outputFrame, sourceFrame, outputFrameMs, sourceFrameMs);
  }
  int end() override { return host_.end(); }
  void setSourceWord(int32_t row, int32_t column, Pixel32 word) override { host_.source().at(row, column) = word; }
  Pixel32 outputWord(int32_t row, int32_t column) override { return host_.output().at(row, column); }

  bool guardsIntact() { return host_.source().guardsIntact() && host_.output().guardsIntact(); }

 private:
  TestHost host_;
};

}  // namespace

int main() {
  fixed_session::Report report("report.txt");
  {
    NativeSession session;
    fixed_session::runScriptTable(session, report);
  }
  for (const fixed_session::RunCase& runCase : fixed_session::kRunCases) {
    NativeSession session;
    fixed_session::runCase(session, runCase, report);
    report.expect(session.guardsIntact(), "nothing written beyond the frames' pictures");
  }
  if (report.failures() == 0) std::printf("native host: all checks passed\n");
  return report.failures() > 99 ? 99 : report.failures();
}
