// The progress overlay as a save sees it: shown over a view, moved on, hidden.
#pragma once

// The engine reaches the overlay only through this interface (PRSaveProgressHUD puts it on screen
// with the progress HUD). The default does nothing, so a job without an overlay runs the same.
class SaveProgressHUD {
 public:
  virtual ~SaveProgressHUD() = default;
  virtual void show() {}
  // Fraction done, 0 to 1. Called from the job's background thread.
  virtual void setProgress(double) {}
  virtual void hide() {}
};
