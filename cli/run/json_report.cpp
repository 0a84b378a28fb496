/*
 * Builds the report as text by joining strings, without a JSON library. reportJson counts the
 * records by status and has recordJson write each one, with the subtitles and regions nested
 * inside; writeReport then sends the finished text to standard output or a file. Values are handed
 * on as ready JSON, so free text has to pass through jsonString before it is put into a field. A
 * name that is not valid UTF-8 is given twice, once readable with replacement characters and once
 * exactly, percent-escaped.
 */
#include "run/json_report.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "outputs/output_files.h"
#include "text/utf8.h"

namespace {

std::string number(double value) {
  // JSON has no form for NaN or infinity, and either one would make the whole report unreadable to
  // a parser.
  if (!std::isfinite(value)) return "0";
  char text[32];
  // Six significant digits: 23.976024 is written as 23.976, and 25 as 25 without a decimal point.
  std::snprintf(text, sizeof text, "%.6g", value);
  return text;
}

// The value goes in as it stands, so the caller passes finished JSON: a number, an object, or text
// already quoted. The name is not escaped either.
std::string field(const char* name, const std::string& value) { return std::string("\"") + name + "\": " + value; }

std::string stringOrNull(const std::string& text) { return text.empty() ? "null" : jsonString(text); }

std::string subtitleJson(const SubtitleRecord& s) {
  std::string out = "{";
  out += field("index", std::to_string(s.index)) + ", ";
  out += field("start_frame", std::to_string(s.startFrame)) + ", ";
  out += field("end_frame", std::to_string(s.endFrame)) + ", ";
  out += field("start_ms", std::to_string(s.startMs)) + ", ";
  out += field("end_ms", std::to_string(s.endMs)) + ", ";
  out += field("box", "{\"x\": " + std::to_string(s.x) + ", \"y\": " + std::to_string(s.y) +
                          ", \"width\": " + std::to_string(s.width) + ", \"height\": " + std::to_string(s.height) +
                          "}") +
         ", ";
  out += field("stored", s.stored ? "true" : "false");
  // Without text both keys are absent rather than null.
  if (s.hasText) {
    out += ", " + field("text", jsonString(s.text));
    out += ", " + field("confidence", number(s.confidence));
  }
  return out + "}";
}

// Where subtitles were looked for: the detector's bands, or the whole
// picture; null before the video was opened.
std::string regionsJson(const InputRecord& r) {
  // null says the video was never opened, while an empty list says it was opened and no region was
  // recorded.
  if (!r.haveVideo) return "null";
  std::string out = "[";
  for (const RegionRecord& region : r.regions) {
    // The opening bracket alone is one character, so a longer text means a region stands before
    // this one.
    if (out.size() > 1) out += ", ";
    out += "{" + field("x", std::to_string(region.x)) + ", " + field("y", std::to_string(region.y)) + ", " +
           field("width", std::to_string(region.width)) + ", " + field("height", std::to_string(region.height)) + "}";
  }
  return out + "]";
}

// One object of the "inputs" list, indented for its place there. It ends without a comma or line
// break, which reportJson adds between records.
std::string recordJson(const InputRecord& r) {
  std::string out = "    {\n";
  out += "      " + field("input", jsonString(r.input)) + ",\n";
  // The "input" value above has lost the invalid bytes to replacement characters, so the exact
  // name is added, and only in this case.
  if (!isUtf8(r.input)) out += "      " + field("input_bytes", jsonString(percentEscaped(r.input))) + ",\n";
  out += "      " + field("status", jsonString(r.status)) + ",\n";
  out += "      " + field("error", stringOrNull(r.error)) + ",\n";
  out += "      " + field("damaged", stringOrNull(r.damaged)) + ",\n";
  out += "      " + field("settings", "{" + field("command_line", stringOrNull(r.commandLine)) + ", " +
                                          field("detector", jsonString(r.detector)) + ", " +
                                          field("regions", regionsJson(r)) +
                                          "}") +
         ",\n";
  if (r.haveVideo) {
    out += "      " + field("video", "{" + field("frames", std::to_string(r.frames)) + ", " +
                                         field("duration_ms", std::to_string(r.durationMs)) + ", " +
                                         field("frame_rate", number(r.frameRate)) + ", " +
                                         field("width", std::to_string(r.width)) + ", " +
                                         field("height", std::to_string(r.height)) + "}") +
           ",\n";
  } else {
    out += "      " + field("video", "null") + ",\n";
  }
  out += "      \"subtitles\": [";
  for (std::size_t i = 0; i < r.subtitles.size(); ++i)
    out += std::string(i == 0 ? "\n" : ",\n") + "        " + subtitleJson(r.subtitles[i]);
  // An empty list closes on the line it was opened on, as []; otherwise the bracket gets a line of
  // its own.
  out += r.subtitles.empty() ? "],\n" : "\n      ],\n";
  out += "      \"outputs\": [";
  // One invalid name is enough to write outputs_bytes for all of them, so that the same position
  // in both lists means the same file.
  bool allUtf8 = true;
  for (std::size_t i = 0; i < r.outputs.size(); ++i) {
    out += (i == 0 ? "" : ", ") + jsonString(r.outputs[i]);
    allUtf8 = allUtf8 && isUtf8(r.outputs[i]);
  }
  out += "]";
  if (!allUtf8) {
    out += ",\n      \"outputs_bytes\": [";
    for (std::size_t i = 0; i < r.outputs.size(); ++i)
      out += (i == 0 ? "" : ", ") + jsonString(percentEscaped(r.outputs[i]));
    out += "]";
  }
  out += "\n    }";
  return out;
}

}  // namespace

std::string jsonString(const std::string& text) {
  std::string out = "\"";
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t left = text.size();
  while (left > 0) {
    const unsigned char c = *p;
    // How many bytes this round consumes: one for an escape, and the whole length for a valid
    // UTF-8 sequence.
    std::size_t step = 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
          out += escaped;
        } else if ((step = utf8SequenceLength(text, text.size() - left)) == 0) {
          // Length 0 means that no valid sequence begins at this byte. The step is set back to 1,
          // or the loop would stay here for ever; reading resumes at the very next byte.
          out += kReplacementCharacter;
          step = 1;
        } else {
          out.append(reinterpret_cast<const char*>(p), step);
        }
    }
    p += step;
    left -= step;
  }
  return out + "\"";
}

std::string percentEscaped(const std::string& text) {
  std::string out;
  for (const char c : text) {
    // Where char is signed, byte 0xE9 would otherwise reach %02X as a negative int and print as
    // FFFFFFE9.
    const unsigned char byte = static_cast<unsigned char>(c);
    // The space is escaped too, and '%' so that the result can be turned back without doubt: "a
    // b%" becomes "a%20b%25".
    if (byte > 0x20 && byte < 0x7F && byte != '%') {
      out += c;
    } else {
      // Room for the percent sign, two digits and the closing null.
      char escaped[4];
      std::snprintf(escaped, sizeof escaped, "%%%02X", byte);
      out += escaped;
    }
  }
  return out;
}

// A record is counted by the exact text of its status; one with another text would show only in
// "inputs". That number covers every record, so files left out and inputs not started are part of
// it.
std::string reportJson(const std::vector<InputRecord>& records) {
  int done = 0, skipped = 0, failed = 0, stopped = 0, leftOut = 0, notStarted = 0;
  for (const InputRecord& r : records) {
    if (r.status == "done") ++done;
    if (r.status == "skipped") ++skipped;
    if (r.status == "failed") ++failed;
    if (r.status == "stopped") ++stopped;
    if (r.status == "left out") ++leftOut;
    if (r.status == "not started") ++notStarted;
  }
  std::string out = "{\n  " + field("version", std::to_string(kReportVersion)) + ",\n  \"inputs\": [";
  for (std::size_t i = 0; i < records.size(); ++i) out += std::string(i == 0 ? "\n" : ",\n") + recordJson(records[i]);
  // With records the closing bracket goes on a new line, because the last record ends without one.
  out += records.empty() ? "],\n" : "\n  ],\n";
  out += "  " + field("total", "{" + field("inputs", std::to_string(records.size())) + ", " +
                                   field("done", std::to_string(done)) + ", " +
                                   field("skipped", std::to_string(skipped)) + ", " +
                                   field("failed", std::to_string(failed)) + ", " +
                                   field("stopped", std::to_string(stopped)) + ", " +
                                   field("not_started", std::to_string(notStarted)) + ", " +
                                   field("left_out", std::to_string(leftOut)) + "}") +
         "\n}\n";
  return out;
}

std::string writeReport(const std::string& name, const std::string& json) {
  if (name == "-") {
    // The result is taken as an errno value, 0 for success. Flushing here brings out a full disk
    // or closed pipe while it can still be reported.
    const int error = writeAndFlush(stdout, json);
    return error == 0 ? std::string()
                      : "standard output: the write of the report failed (" + std::string(std::strerror(error)) + ")";
  }
  // Here the failure comes back as text, empty for success, and the name is put in front of it.
  const std::string failure = writeOutputFile(name, json);
  return failure.empty() ? std::string() : name + ": cannot write the report: " + failure;
}
