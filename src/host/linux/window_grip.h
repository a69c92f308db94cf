// The frameless window's own grip on itself: a move from the page's drag
// area, and a resize from a few pixels along each edge and corner, each with
// the matching pointer shape. The window manager does both; each is begun only
// while the left button is held, so a press released at once (a touchpad's
// tap) never leaves the window following the pointer.
#pragma once

#include <gtk/gtk.h>

#include <optional>
#include <vector>

namespace zv::desktop {

// How far in from an edge a press resizes, and how far from a corner along
// either side it resizes both ways.
inline constexpr int kResizeBorder = 5;
inline constexpr int kResizeCorner = 16;

// The edge or corner a press at (x, y) of a window of that size resizes;
// nothing inside the border.
std::optional<GdkWindowEdge> resize_edge_at(int x, int y, int width, int height);

class WindowGrip {
 public:
  // Puts `content` into the window, under a resize border when `resizable`
  // (a frameless window's: a framed one has the manager's). The grip outlives the window's widgets: destroy them first.
  WindowGrip(GtkWindow* window, GtkWidget* content, bool resizable);
  WindowGrip(const WindowGrip&) = delete;
  WindowGrip& operator=(const WindowGrip&) = delete;

  // The page asked for a move: begins one when the left button is still held.
  void begin_move();

 private:
  static gboolean on_press(GtkWidget* widget, GdkEventButton* event, gpointer self);
  static gboolean on_release(GtkWidget* widget, GdkEventButton* event, gpointer self);
  static gboolean on_border_crossing(GtkWidget* border, GdkEventCrossing* event, gpointer self);
  static gboolean on_border_motion(GtkWidget* border, GdkEventMotion* event, gpointer self);
  static gboolean on_border_press(GtkWidget* border, GdkEventButton* event, gpointer self);
  static gboolean on_state(GtkWidget* window, GdkEventWindowState* event, gpointer self);

  void add_border(GtkOverlay* overlay, GtkAlign horizontal, GtkAlign vertical);
  void watch_button(GtkWidget* widget);
  bool left_button_held() const;
  void show_shape(std::optional<GdkWindowEdge> edge);

  GtkWindow* window_;
  std::vector<GtkWidget*> borders_;
  std::optional<GdkWindowEdge> shown_edge_;  // the pointer's shape on the window
  // A move or resize was asked of the manager and its button's release not
  // yet seen by anyone: a release reaching the window cancels it.
  bool awaiting_release_ = false;
};

}  // namespace zv::desktop
