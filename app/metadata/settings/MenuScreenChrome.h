// What the table screens reached from the side menu share: the menu button, the table set-up and
// the status-bar rule.
#pragma once

#include <memory>

class UIBarButtonItem;
class UIResponder;
class UITableView;

// The "MenuButton" image as a template, done style, labelled "Menu", sending "anchorRight" to target.
std::shared_ptr<UIBarButtonItem> menuBarButtonItem(std::weak_ptr<UIResponder> target);
// Scrolls to top on a status-bar tap; the row height; cell margins not following the readable width.
void configureMenuScreenTable(UITableView& tableView, double rowHeight);
// Shown on an iPad; on other devices hidden while the status bar is in landscape.
bool menuScreenPrefersStatusBarHidden();
