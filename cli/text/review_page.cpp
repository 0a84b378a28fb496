/*
 * Builds the proofreading page as one HTML string and puts it on disk together with its folder of
 * pictures. writeReviewPage checks the entries and the output places first, writes pictures and
 * page under temporary names, then swaps them in by renaming. reviewPageHtml fills two tables from
 * the same entries through appendTable and appendRow, one in the order given and one in
 * confidenceOrder. File names come from reviewPictureName and reviewFrameName both when the
 * pictures are written and when the page refers to them, so the two sides agree. Corrections are
 * left to the inline script, which reads the data attributes that appendRow writes.
 */
#include "text/review_page.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <system_error>

#include "outputs/output_files.h"
#include "outputs/output_names.h"
#include "outputs/output_place.h"
#include "media/png_writer.h"
#include "outputs/review_folder.h"
#include "outputs/temporary_files.h"
#include "text/utf8.h"

namespace fs = std::filesystem;

namespace {

// A path part as it stands in a relative URL: unreserved ASCII as it is, every
// other byte (blanks, '#', '?', '%', UTF-8) percent-encoded.
std::string urlPart(const std::string& part) {
  static const char* const hex = "0123456789ABCDEF";
  std::string out;
  for (const char c : part) {
    // The cast keeps bytes from 0x80 up positive; as a signed char they would give a negative
    // index into the hex digits. A blank becomes %20, and the two UTF-8 bytes C3 A9 become %C3%A9.
    const unsigned char b = static_cast<unsigned char>(c);
    if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-' || b == '_' ||
        b == '.' || b == '~') {
      out += c;
    } else {
      out += '%';
      out += hex[b >> 4];
      out += hex[b & 15];
    }
  }
  return out;
}

// Goes by the number of lines, not their content: an entry with one blank line still counts as
// having text.
bool hasText(const ReviewEntry& e) { return !e.lines.empty(); }
bool hasPicture(const ReviewEntry& e) { return e.picture.width > 0 && e.picture.height > 0; }
bool hasViewer(const ReviewEntry& e) { return !e.viewer.empty(); }

// The style of the page: the marked rows stand out in colour and by a word,
// and the second table shows only when the link to it is followed.
const char* const kStyle =
    "body{font-family:sans-serif;margin:1.5em;color:#222;background:#fff}"
    "h1{font-size:1.4em;margin:0 0 .4em}h2{font-size:1.1em;margin:1.2em 0 .5em}"
    ".summary{margin:.2em 0}nav{margin:.8em 0}nav a{margin-right:1.2em}"
    "table{border-collapse:collapse;width:100%}"
    "th,td{border-bottom:1px solid #ccc;padding:.4em .5em;text-align:left;vertical-align:middle}"
    "th{background:#eee}td.num,td.conf,td.time,td.frames,td.engine{white-space:nowrap;font-variant-numeric:tabular-nums}"
    "td.picture img{display:block;max-width:min(420px,34vw);height:auto;border:1px solid #bbb;background:#fff}"
    "td.picture img.seen{margin-bottom:.3em;border-color:#888}"
    ".edit{outline:none;border-radius:.2em;padding:.1em .2em}.edit:focus{background:#eef4ff}"
    ".edit:empty:before{content:'(type the text)';color:#aaa}.edited .edit{box-shadow:inset 3px 0 #2b6cb0}"
    "#export{margin-left:1.2em}"
    "td.text{font-size:1.15em;line-height:1.4;min-width:12em}"
    "tr.low{background:#fff3cd}tr.empty{background:#fde0e0}"
    ".mark{display:inline-block;margin-top:.3em;padding:.05em .5em;border-radius:.6em;font-size:.85em;"
    "font-weight:bold;color:#fff;white-space:nowrap}"
    ".mark.low{background:#b7791f}.mark.empty{background:#c53030}.note{color:#777;font-style:italic}"
    "#by-confidence{display:none}#by-confidence:target{display:block}#by-confidence:target~#in-order{display:none}";

// After loading, the page counts the pictures that could be shown and says so
// at the top (a page moved without its folder shows none); the count is kept
// on the body as data-loaded as well.
const char* const kScript =
    "window.addEventListener('load',function(){"
    "var all=document.querySelectorAll('#in-order img'),shown=0;"
    "for(var i=0;i<all.length;++i)if(all[i].complete&&all[i].naturalWidth>0)++shown;"
    "document.body.dataset.loaded=shown;"
    "var note=document.getElementById('pictures');"
    "note.textContent=shown===all.length?'All '+all.length+' pictures shown.':"
    "(all.length-shown)+' of '+all.length+' pictures could not be shown: keep the folder '+"
    "document.body.dataset.folder+' beside this page.';});"
    // Corrections: the text of a row may be edited in either table, the
    // other table's copy follows; the export writes the rows in subtitle
    // order as SRT: no text left out, ordered by start, each ending where the
    // next one at the same place (top or bottom) starts, {\an8} for the top,
    // italic lines in <i>, CR LF line ends.
    "function rowsOf(n){return document.querySelectorAll('.edit[data-n=\"'+n+'\"]');}"
    "document.addEventListener('input',function(e){var t=e.target;if(!t.classList||!t.classList.contains('edit'))return;"
    "t.closest('tr').classList.add('edited');var all=rowsOf(t.dataset.n);"
    "for(var i=0;i<all.length;++i)if(all[i]!==t){all[i].innerHTML=t.innerHTML;all[i].closest('tr').classList.add('edited');}});"
    "function linesOf(edit){var text=edit.innerText.replace(/\\r/g,'');"
    "return text.split('\\n').map(function(l){return l.replace(/\\s+$/,'');}).filter(function(l){return l.length>0;});}"
    "function pad(n,w){n=String(n);while(n.length<w)n='0'+n;return n;}"
    "function srtTime(ms){ms=Math.max(0,ms);return pad(Math.floor(ms/3600000),2)+':'+pad(Math.floor(ms/60000)%60,2)+':'+"
    "pad(Math.floor(ms/1000)%60,2)+','+pad(ms%1000,3);}"
    "window.lumireCorrectedSrt=function(){var rows=document.querySelectorAll('#in-order .edit'),cues=[];"
    "for(var i=0;i<rows.length;++i){var r=rows[i],lines=linesOf(r);if(!lines.length)continue;"
    "var it=(r.dataset.italic||'').split(',');"
    "cues.push({start:+r.dataset.start,end:+r.dataset.end,top:r.dataset.top==='1',"
    "lines:lines.map(function(l,k){return it[k]==='1'?'<i>'+l+'</i>':l;})});}"
    "cues=cues.map(function(c,k){c.k=k;return c;}).sort(function(a,b){return a.start-b.start||a.k-b.k;});"
    "cues.forEach(function(c){c.start=Math.max(0,c.start);c.end=Math.max(c.end,c.start);});"
    "for(var a=0;a<cues.length;++a)for(var b=a+1;b<cues.length;++b){if(cues[b].top!==cues[a].top)continue;"
    "cues[a].end=Math.min(cues[a].end,Math.max(cues[b].start,cues[a].start));break;}"
    "var out='';cues.forEach(function(c,k){if(k>0)out+='\\r\\n';out+=(k+1)+'\\r\\n'+srtTime(c.start)+' --> '+"
    "srtTime(c.end)+'\\r\\n';c.lines.forEach(function(l,j){out+=(j===0&&c.top?'{\\\\an8}':'')+l+'\\r\\n';});});"
    "return out;};"
    "document.getElementById('export').addEventListener('click',function(){"
    "var blob=new Blob([window.lumireCorrectedSrt()],{type:'application/x-subrip'});var a=document.createElement('a');"
    "a.href=URL.createObjectURL(blob);a.download=document.body.dataset.name+'.srt';document.body.appendChild(a);a.click();"
    "setTimeout(function(){URL.revokeObjectURL(a.href);a.remove();},0);});";

std::string count(std::size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Appends one table row. The same entry is written twice, once per table; inOrder decides which
// copy carries the anchor and which one links to it.
void appendRow(std::string& html, const ReviewEntry& e, const std::string& folderUrl, bool inOrder) {
  const std::string number = std::to_string(e.index);
  std::string rowClass = "subtitle";
  // Having no text outranks low confidence, so a row gets at most one of the two classes.
  if (!hasText(e)) rowClass += " empty";
  else if (e.lowConfidence) rowClass += " low";
  html += "<tr class=\"" + rowClass + "\"";
  // An id may occur once in a document, so the in-order row alone gets it. Following the number
  // link in the other table moves the target to this row, which hides the confidence table and
  // shows the in-order one again.
  if (inOrder) html += " id=\"s" + number + "\"";
  html += ">";
  html += inOrder ? "<td class=\"num\">" + number + "</td>"
                  : "<td class=\"num\"><a href=\"#s" + number + "\">" + number + "</a></td>";

  html += "<td class=\"picture\">";
  if (hasViewer(e))
    html += "<img class=\"seen\" src=\"" + folderUrl + "/" + reviewFrameName(e.index) + "\" width=\"" +
            std::to_string(e.viewer.width) + "\" height=\"" + std::to_string(e.viewer.height) +
            "\" alt=\"frame of subtitle " + number + " as seen\">";
  // The note depends on the engine's picture alone, so a row with just a viewer frame shows that
  // frame and the note beneath it.
  if (hasPicture(e)) {
    html += "<img src=\"" + folderUrl + "/" + reviewPictureName(e.index) + "\" width=\"" +
            std::to_string(e.picture.width) + "\" height=\"" + std::to_string(e.picture.height) +
            "\" alt=\"picture of subtitle " + number + "\">";
  } else {
    html += "<span class=\"note\">no picture</span>";
  }
  html += "</td>";

  // The editable text carries what the export needs: the subtitle's number,
  // times, place and the italics of its lines.
  std::string italics;
  // One flag per line, joined by commas: three lines with italic holding true and false give
  // "1,0,0". The bounds check lets the italic list be shorter than the lines.
  for (std::size_t i = 0; i < e.lines.size(); ++i)
    italics += std::string(i > 0 ? "," : "") + (i < e.italic.size() && e.italic[i] ? "1" : "0");
  // Times go in as plain milliseconds, because the script turns them into numbers and sorts by
  // them; the readable form is in the time cells.
  html += "<td class=\"text\"><div class=\"edit\" contenteditable=\"true\" spellcheck=\"false\" data-n=\"" + number +
          "\" data-start=\"" + std::to_string(e.startMs) + "\" data-end=\"" + std::to_string(e.endMs) +
          "\" data-top=\"" + (e.top ? "1" : "0") + "\" data-italic=\"" + italics + "\">";
  if (hasText(e)) {
    html += "<div>";
    for (std::size_t i = 0; i < e.lines.size(); ++i) {
      if (i > 0) html += "<br>";
      const bool slanted = i < e.italic.size() && e.italic[i];
      html += slanted ? "<i>" + htmlEscape(e.lines[i]) + "</i>" : htmlEscape(e.lines[i]);
    }
    html += "</div></div>";
    if (e.lowConfidence) html += "<span class=\"mark low\">low confidence</span>";
  } else {
    // The editable element is closed with nothing inside, not even a blank, since the style shows
    // its placeholder through the :empty selector. The mark stands outside it, so its words never
    // become part of the exported text.
    html += "</div><span class=\"mark empty\">no text</span>";
  }
  html += "</td>";

  html += "<td class=\"time\">" + reviewTime(e.startMs) + "</td><td class=\"time\">" + reviewTime(e.endMs) + "</td>";
  html += "<td class=\"frames\">" + std::to_string(e.startFrame) + "\xE2\x80\x93" + std::to_string(e.endFrame) + "</td>";
  // A confidence of 0 is a real value and is printed; a negative one shows as an en dash, given
  // here as its UTF-8 bytes.
  html += "<td class=\"conf\">" + (e.confidence >= 0 ? std::to_string(e.confidence) : std::string("\xE2\x80\x93")) +
          "</td>";
  html += "<td class=\"engine\">" + (e.engine.empty() ? std::string("\xE2\x80\x93") : htmlEscape(e.engine)) +
          "</td></tr>\n";
}

void appendTable(std::string& html, const std::vector<ReviewEntry>& entries, const std::vector<std::size_t>& order,
                 const std::string& folderUrl, bool inOrder) {
  html += "<table><thead><tr><th>#</th><th>Picture</th><th>Text</th><th>Start</th><th>End</th><th>Frames</th>"
          "<th>Confidence</th><th>Engine</th></tr></thead><tbody>\n";
  // The order holds positions in entries, counted from 0, not subtitle numbers.
  for (const std::size_t i : order) appendRow(html, entries[i], folderUrl, inOrder);
  html += "</tbody></table>\n";
}

std::string systemReason(int error) { return std::strerror(error); }

// Writes `text` to a new file `name` (which must not exist yet).
bool writeNewFile(const std::string& name, const std::string& text, std::string& reason) {
  // O_EXCL makes the call fail if the name exists, even as a symbolic link, so nothing already
  // there is overwritten. The process's umask narrows mode 0666.
  const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) {
    reason = systemReason(errno);
    return false;
  }
  // The result is an errno value, 0 for success. The descriptor is not closed again here on either
  // path.
  const int error = writeAllAndClose(fd, text);
  if (error != 0) {
    reason = "write failed: " + systemReason(error);
    ::unlink(name.c_str());
    return false;
  }
  return true;
}

}  // namespace

std::string htmlEscape(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  // The step depends on the sequence found, so the loop header has none. A byte that starts no
  // valid sequence is replaced alone and reading resumes at the next one: 'a', 0xFF, 'b' gives
  // 'a', U+FFFD, 'b'.
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    const std::size_t n = utf8SequenceLength(text, i);
    if (n == 0) {
      out += kReplacementCharacter;
      ++i;
      continue;
    }
    // The characters with a meaning in HTML are all single bytes in UTF-8, so longer sequences can
    // be copied whole.
    if (n == 1) {
      switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default:
          // Control characters have no place in the text of a page.
          if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7F) out += kReplacementCharacter;
          else out += c;
      }
    } else {
      out.append(text, i, n);
    }
    i += n;
  }
  return out;
}

// Splits the magnitude into its units and puts the sign in front: 3723004 gives 01:02:03.004, and
// -1 gives -00:00:00.001. The hours are not reduced by a modulus, so they simply grow wider.
std::string reviewTime(int64_t ms) {
  const bool negative = ms < 0;
  // Magnitude in unsigned arithmetic, so that the most negative value has one too.
  const uint64_t m = negative ? 0 - static_cast<uint64_t>(ms) : static_cast<uint64_t>(ms);
  char text[48];
  std::snprintf(text, sizeof text, "%s%02" PRIu64 ":%02" PRIu64 ":%02" PRIu64 ".%03" PRIu64, negative ? "-" : "",
                m / 3600000, m / 60000 % 60, m / 1000 % 60, m % 1000);
  return text;
}

std::vector<std::size_t> confidenceOrder(const std::vector<ReviewEntry>& entries) {
  std::vector<std::size_t> order(entries.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Clamping to 0 keeps an entry that has text but a negative confidence behind those without
  // text, whose key is -1. Confidences 80, no text, 35, 80 give the keys 80, -1, 35, 80 and so the
  // positions 1, 2, 0, 3.
  const auto key = [&](std::size_t i) { return hasText(entries[i]) ? std::max(entries[i].confidence, 0) : -1; };
  // Ties stay in subtitle order because the positions start out ascending and the sort is stable;
  // a plain sort could shuffle them.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return key(a) < key(b); });
  return order;
}

std::string reviewFrameName(int32_t index) {
  char name[32];
  // Four digits are a minimum, not a limit: 7 gives 0007-frame.png and 12345 gives
  // 12345-frame.png. The longest int32_t takes 11 characters, so at most 22 of the 32 bytes are
  // used, terminator included.
  std::snprintf(name, sizeof name, "%04" PRId32 "-frame.png", index);
  return name;
}

std::string reviewPictureName(int32_t index) {
  char name[24];
  std::snprintf(name, sizeof name, "%04" PRId32 ".png", index);
  return name;
}

// Needs no file access: the pictures enter as sizes and relative paths, so the caller must write
// them under the same name and numbers.
std::string reviewPageHtml(const std::string& name, const std::vector<ReviewEntry>& entries, int32_t minConfidence) {
  std::size_t withText = 0, low = 0, empty = 0, pictures = 0;
  for (const ReviewEntry& e : entries) {
    if (hasText(e)) ++withText;
    else ++empty;
    // Low confidence is counted within the entries with text, so it overlaps withText. Five
    // subtitles, one without lines and two of the others flagged, read as 4 with text, 2 low
    // confidence, 1 no text.
    if (hasText(e) && e.lowConfidence) ++low;
    // An entry can add two here, the engine's picture and the viewer's frame, as each is a file of
    // its own.
    if (hasPicture(e)) ++pictures;
    if (hasViewer(e)) ++pictures;
  }
  const std::string folder = name + kReviewFolderSuffix;
  const std::string title = htmlEscape(name);

  std::string html;
  html += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
  html += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
  html += "<title>Proofreading: " + title + "</title>\n<style>" + std::string(kStyle) + "</style>\n</head>\n";
  // The script reads the folder for its message about pictures that did not load, and the name for
  // the file name of the exported SRT.
  html += "<body data-pictures=\"" + std::to_string(pictures) + "\" data-folder=\"" + htmlEscape(folder) +
          "/\" data-name=\"" + htmlEscape(name) + "\">\n";
  html += "<header>\n<h1>Proofreading: " + title + "</h1>\n";
  html += "<p class=\"summary\" id=\"counts\">" + count(entries.size(), "subtitle", "subtitles") + ": " +
          std::to_string(withText) + " with text, <span class=\"count-low\">" + std::to_string(low) +
          " low confidence</span> (below " + std::to_string(minConfidence) + "), <span class=\"count-empty\">" +
          std::to_string(empty) + " no text</span>.</p>\n";
  // This sentence stands until the load handler replaces it with the number of pictures actually
  // shown; with scripting off it simply remains.
  html += "<p class=\"summary\" id=\"pictures\">" + count(pictures, "picture", "pictures") + " in " +
          htmlEscape(folder) + "/.</p>\n";
  html += "<nav><a href=\"#in-order\">In subtitle order</a><a href=\"#by-confidence\">Lowest confidence first</a>"
          "<button type=\"button\" id=\"export\">Export corrected SRT</button></nav>\n";
  html += "</header>\n";

  // The folder name is needed in two encodings: escaped for HTML where it is shown,
  // percent-encoded where it is part of a picture's address.
  const std::string folderUrl = urlPart(folder);
  // This section must come before the in-order one: the style hides the latter with a sibling
  // selector, which reaches only elements that follow the targeted one.
  html += "<section id=\"by-confidence\">\n<h2>Lowest confidence first</h2>\n";
  appendTable(html, entries, confidenceOrder(entries), folderUrl, false);
  html += "</section>\n";

  std::vector<std::size_t> inOrder(entries.size());
  for (std::size_t i = 0; i < inOrder.size(); ++i) inOrder[i] = i;
  html += "<section id=\"in-order\">\n<h2>In subtitle order</h2>\n";
  appendTable(html, entries, inOrder, folderUrl, true);
  html += "</section>\n";

  // The script looks up the export button as soon as it runs, so it has to come after that button
  // in the document.
  html += "<script>" + std::string(kScript) + "</script>\n</body>\n</html>\n";
  return html;
}

// Works in three stages: checks that leave the disk untouched, writing under temporary names, and
// renaming into place. A new check belongs in the first stage, where returning needs no cleanup.
bool writeReviewPage(const std::string& base, const std::vector<ReviewEntry>& entries, int32_t minConfidence,
                     std::string& error, const std::string& shownName) {
  const std::string pageName = base + kPageSuffix;
  const std::string folder = base + kReviewFolderSuffix;
  const std::string name = shownName.empty() ? fs::path(base).filename().string() : shownName;
  // A base that ends in a slash has an empty last part and ends here, unless shownName is given.
  if (name.empty()) {
    error = base + ": the base of the proofreading page names no file";
    return false;
  }

  std::set<int32_t> numbers;
  for (const ReviewEntry& e : entries) {
    const std::string which = pageName + ": subtitle " + std::to_string(e.index);
    // Picture files are named by subtitle number, so a repeated number would make two entries
    // share one file. The insertion reports the repeat by returning false in second.
    if (e.index < 1 || !numbers.insert(e.index).second) {
      error = which + (e.index < 1 ? " is not a subtitle number" : " comes twice");
      return false;
    }
    const GreyPicture& p = e.picture;
    // The picture must have exactly one byte per pixel, 40 for 10x4, because the PNG writer gets a
    // bare pointer and the two sizes and cannot check the length itself. Negative sizes are
    // clamped before the cast, which would otherwise turn them into huge values.
    if (p.width < 0 || p.height < 0 ||
        p.pixels.size() != static_cast<std::size_t>(std::max(p.width, 0)) * static_cast<std::size_t>(std::max(p.height, 0))) {
      error = which + ": its picture of " + std::to_string(p.width) + "x" + std::to_string(p.height) + " has " +
              std::to_string(p.pixels.size()) + " bytes";
      return false;
    }
  }

  // An earlier page's folder is replaced, but only if it holds nothing else.
  // A symbolic link at either name leads to the folder or the file it names,
  // which is replaced in its own folder; a FIFO or a device in place of the
  // page takes the page itself.
  error = reviewFolderProblem(folder);
  if (!error.empty()) return false;
  const OutputTarget page = outputTarget(pageName);
  struct stat st;
  if (page.kind == OutputKind::refused) {
    const bool directory = ::stat(page.path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    error = pageName + ": " + (directory ? systemReason(EISDIR) : page.problem);
    return false;
  }
  const std::string folderPath = outputTarget(folder, true).path;
  // lstat looks at the name itself without following a link. The result decides whether there is
  // something to move aside and, on failure, to move back.
  const bool earlier = ::lstat(folderPath.c_str(), &st) == 0;

  // The temporary folder is made in the directory of the final one, so that the later rename stays
  // within one file system; rename cannot move across them.
  const std::string newFolder = temporaryName(directoryOf(folderPath), kReviewFolderSuffix);
  if (::mkdir(newFolder.c_str(), 0777) != 0) {
    error = folder + ": " + systemReason(errno);
    return false;
  }
  // A stream cannot be replaced by renaming, so no temporary page is made and the HTML is written
  // straight to it in the last stage.
  const bool direct = page.kind == OutputKind::stream;
  const std::string newPage = direct ? std::string() : temporaryName(directoryOf(page.path), kPageSuffix);
  // Every failure from here on goes through this, so that the temporary folder and page do not
  // stay behind. The result of unlink is ignored, as the page may not have been written yet. It
  // returns false so that callers can return it directly.
  const auto failWith = [&](const std::string& message) {
    error = message;
    removeReviewFolder(newFolder);
    if (!newPage.empty()) ::unlink(newPage.c_str());
    return false;
  };

  for (const ReviewEntry& e : entries) {
    if (!hasPicture(e)) continue;
    const std::string picture = reviewPictureName(e.index);
    std::string reason;
    // The file goes into the temporary folder, while the message names the final one, which is the
    // name the user knows.
    if (!writeGreyPng(newFolder + "/" + picture, e.picture.pixels.data(), e.picture.width, e.picture.height, reason))
      return failWith(folder + "/" + picture + ": " + reason);
  }
  for (const ReviewEntry& e : entries) {
    if (!hasViewer(e)) continue;
    const std::string picture = reviewFrameName(e.index);
    std::string reason;
    if (!writeRgbPng(newFolder + "/" + picture, reinterpret_cast<const uint8_t*>(e.viewer.rgb.data()), e.viewer.width,
                     e.viewer.height, reason))
      return failWith(folder + "/" + picture + ": " + reason);
  }
  // The page refers to the pictures by the final folder name, not the temporary one, so its links
  // hold once the renames are done.
  const std::string html = reviewPageHtml(name, entries, minConfidence);
  std::string reason;
  if (!direct && !writeNewFile(newPage, html, reason)) return failWith(pageName + ": " + reason);

  // Into place: the earlier folder steps aside, the new one takes its name,
  // then the page; only then is the earlier folder removed.
  const std::string oldFolder = earlier ? temporaryName(directoryOf(folderPath), kReviewFolderSuffix) : std::string();
  // A rename cannot replace a folder that still has files in it, so the earlier one must give up
  // its name first.
  if (earlier && ::rename(folderPath.c_str(), oldFolder.c_str()) != 0)
    return failWith(folder + ": cannot be replaced: " + systemReason(errno));
  if (::rename(newFolder.c_str(), folderPath.c_str()) != 0) {
    // Moving the earlier folder back may change errno, so the reason for the failure is kept
    // beforehand.
    const int why = errno;
    if (earlier) ::rename(oldFolder.c_str(), folderPath.c_str());
    return failWith(folder + ": " + systemReason(why));
  }
  // Renaming replaces an earlier page in one step, so a reader finds either the old page or the
  // new one.
  const std::string pageFailure =
      direct ? writeOutputFile(page.path, html)
             : (::rename(newPage.c_str(), page.path.c_str()) == 0 ? std::string() : systemReason(errno));
  // By now the new folder holds the final name, so it has to be removed before the earlier one can
  // return to it. The earlier page was not replaced by the failed rename and matches its pictures
  // again.
  if (!pageFailure.empty()) {
    removeReviewFolder(folderPath);
    if (earlier) ::rename(oldFolder.c_str(), folderPath.c_str());
    return failWith(pageName + ": " + pageFailure);
  }
  // Until this point the earlier folder was the way back; with the page in place it is no longer
  // needed.
  if (earlier) removeReviewFolder(oldFolder);
  return true;
}
