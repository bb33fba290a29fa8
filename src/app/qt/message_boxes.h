#pragma once

#include <memory>
#include <string>

class QWidget;

namespace cvt {
struct CheckReport;
struct RunReport;
}  // namespace cvt

namespace cvt::gui {

// Failures carry the warning icon; everything else the information icon.
enum class BoxIcon { Information, Warning };

// One message box: a title, a text and a single OK button. `note` is shown
// under the text (what a failure left undone); `details` can be unfolded.
struct BoxContent {
  std::string title;
  std::string text;
  std::string details;
  std::string note;
  BoxIcon icon = BoxIcon::Information;
};

// The icon for `text`: every failure text of the tool says "失败".
BoxIcon iconFor(const std::string& text);

// Where the window's message boxes go. The window shows every message
// through this, so tests can record them instead of blocking on a modal
// dialog. Every call returns when the operator has closed the box.
class MessageBoxes {
 public:
  virtual ~MessageBoxes() = default;
  // `parent` is the window the box belongs to.
  virtual void show(QWidget* parent, const BoxContent& box) = 0;
  // A yes/no question, No the default; true for yes.
  virtual bool ask(QWidget* parent, const std::string& title, const std::string& text) = 0;
  // Closes the question that ask() has open, as if answered no: the
  // question has lost its subject (the run it would stop has ended).
  // Nothing when no question is open.
  virtual void dismissQuestion() {}
  // The message that ends a completed run, with the run's summary and
  // verification. Default: show() with the summary as details.
  virtual void showCompletion(QWidget* parent, const BoxContent& box, const RunReport& report);
  // The findings of a check and its verdict. Default: show() with the
  // findings as details.
  virtual void showCheck(QWidget* parent, const BoxContent& box, const CheckReport& report);
};

// Modal Qt message boxes. A box with details or tables is a resizable
// dialog that fits the screen's available area; what does not fit scrolls.
class QtMessageBoxes : public MessageBoxes {
 public:
  QtMessageBoxes();
  ~QtMessageBoxes() override;
  QtMessageBoxes(const QtMessageBoxes&) = delete;
  QtMessageBoxes& operator=(const QtMessageBoxes&) = delete;

  void show(QWidget* parent, const BoxContent& box) override;
  bool ask(QWidget* parent, const std::string& title, const std::string& text) override;
  void dismissQuestion() override;
  void showCompletion(QWidget* parent, const BoxContent& box, const RunReport& report) override;
  void showCheck(QWidget* parent, const BoxContent& box, const CheckReport& report) override;

 private:
  struct Open;
  std::unique_ptr<Open> open_;
};

}  // namespace cvt::gui
