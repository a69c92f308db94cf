#include "host/linux/window_grip.h"

#include <gdk/gdkx.h>

namespace zv::desktop {
namespace {

// _NET_WM_MOVERESIZE's action that ends the manager's move or resize.
constexpr long kMoveResizeCancel = 11;

GdkDevice* pointer_of(GtkWidget* widget) {
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(widget));
  return seat == nullptr ? nullptr : gdk_seat_get_pointer(seat);
}

GdkCursorType cursor_of(GdkWindowEdge edge) {
  switch (edge) {
    case GDK_WINDOW_EDGE_NORTH_WEST: return GDK_TOP_LEFT_CORNER;
    case GDK_WINDOW_EDGE_NORTH: return GDK_TOP_SIDE;
    case GDK_WINDOW_EDGE_NORTH_EAST: return GDK_TOP_RIGHT_CORNER;
    case GDK_WINDOW_EDGE_WEST: return GDK_LEFT_SIDE;
    case GDK_WINDOW_EDGE_EAST: return GDK_RIGHT_SIDE;
    case GDK_WINDOW_EDGE_SOUTH_WEST: return GDK_BOTTOM_LEFT_CORNER;
    case GDK_WINDOW_EDGE_SOUTH: return GDK_BOTTOM_SIDE;
    case GDK_WINDOW_EDGE_SOUTH_EAST: return GDK_BOTTOM_RIGHT_CORNER;
  }
  return GDK_LEFT_PTR;
}

// The edge under a point of a border strip, in the window's content.
std::optional<GdkWindowEdge> edge_under(GtkWidget* border, double x, double y) {
  GtkWidget* content = gtk_widget_get_parent(border);
  int at_x = 0, at_y = 0;
  if (!gtk_widget_translate_coordinates(border, content, static_cast<int>(x), static_cast<int>(y), &at_x, &at_y)) {
    return std::nullopt;
  }
  return resize_edge_at(at_x, at_y, gtk_widget_get_allocated_width(content), gtk_widget_get_allocated_height(content));
}

// Tells an X window manager to drop the move or resize it was asked for: its
// button came up before the manager took the pointer, and would otherwise
// leave the window following the pointer with no button held.
void cancel_manager_drag(GtkWindow* window) {
  GdkWindow* own = gtk_widget_get_window(GTK_WIDGET(window));
  if (own == nullptr || !GDK_IS_X11_WINDOW(own)) return;
  GdkScreen* screen = gdk_window_get_screen(own);
  if (!gdk_x11_screen_supports_net_wm_hint(screen, gdk_atom_intern_static_string("_NET_WM_MOVERESIZE"))) return;
  GdkDisplay* display = gdk_window_get_display(own);
  XEvent event{};
  XClientMessageEvent& message = event.xclient;
  message.type = ClientMessage;
  message.window = gdk_x11_window_get_xid(own);
  message.message_type = gdk_x11_get_xatom_by_name_for_display(display, "_NET_WM_MOVERESIZE");
  message.format = 32;
  message.data.l[2] = kMoveResizeCancel;
  message.data.l[3] = 1;  // the left button
  message.data.l[4] = 1;  // asked by an application
  Display* x11 = GDK_DISPLAY_XDISPLAY(display);
  XSendEvent(x11, gdk_x11_window_get_xid(gdk_screen_get_root_window(screen)), False,
             SubstructureRedirectMask | SubstructureNotifyMask, &event);
  XFlush(x11);
}

}  // namespace

std::optional<GdkWindowEdge> resize_edge_at(int x, int y, int width, int height) {
  const bool on_border =
      x < kResizeBorder || y < kResizeBorder || x >= width - kResizeBorder || y >= height - kResizeBorder;
  if (!on_border) return std::nullopt;
  const int column = x < kResizeCorner ? 0 : x >= width - kResizeCorner ? 2 : 1;
  const int row = y < kResizeCorner ? 0 : y >= height - kResizeCorner ? 2 : 1;
  static constexpr GdkWindowEdge kEdges[3][3] = {
      {GDK_WINDOW_EDGE_NORTH_WEST, GDK_WINDOW_EDGE_NORTH, GDK_WINDOW_EDGE_NORTH_EAST},
      {GDK_WINDOW_EDGE_WEST, GDK_WINDOW_EDGE_WEST, GDK_WINDOW_EDGE_EAST},  // the middle never lies on the border
      {GDK_WINDOW_EDGE_SOUTH_WEST, GDK_WINDOW_EDGE_SOUTH, GDK_WINDOW_EDGE_SOUTH_EAST}};
  return kEdges[row][column];
}

WindowGrip::WindowGrip(GtkWindow* window, GtkWidget* content, bool resizable) : window_(window) {
  GtkWidget* overlay = gtk_overlay_new();
  gtk_container_add(GTK_CONTAINER(overlay), content);
  gtk_container_add(GTK_CONTAINER(window), overlay);
  watch_button(content);
  if (resizable) {
    add_border(GTK_OVERLAY(overlay), GTK_ALIGN_FILL, GTK_ALIGN_START);
    add_border(GTK_OVERLAY(overlay), GTK_ALIGN_FILL, GTK_ALIGN_END);
    add_border(GTK_OVERLAY(overlay), GTK_ALIGN_START, GTK_ALIGN_FILL);
    add_border(GTK_OVERLAY(overlay), GTK_ALIGN_END, GTK_ALIGN_FILL);
    g_signal_connect(window, "window-state-event", G_CALLBACK(on_state), this);
  }
  gtk_widget_show(overlay);
}

void WindowGrip::add_border(GtkOverlay* overlay, GtkAlign horizontal, GtkAlign vertical) {
  GtkWidget* border = gtk_event_box_new();
  gtk_event_box_set_visible_window(GTK_EVENT_BOX(border), FALSE);
  gtk_widget_set_halign(border, horizontal);
  gtk_widget_set_valign(border, vertical);
  gtk_widget_set_size_request(border, horizontal == GTK_ALIGN_FILL ? -1 : kResizeBorder,
                              vertical == GTK_ALIGN_FILL ? -1 : kResizeBorder);
  watch_button(border);  // first: a press clears what the last one asked
  gtk_widget_add_events(border, GDK_POINTER_MOTION_MASK);
  g_signal_connect(border, "enter-notify-event", G_CALLBACK(on_border_crossing), this);
  g_signal_connect(border, "leave-notify-event", G_CALLBACK(on_border_crossing), this);
  g_signal_connect(border, "motion-notify-event", G_CALLBACK(on_border_motion), this);
  g_signal_connect(border, "button-press-event", G_CALLBACK(on_border_press), this);
  gtk_overlay_add_overlay(overlay, border);
  gtk_widget_show(border);
  borders_.push_back(border);
}

// Every press and release of the window passes here first (and goes on to
// the widget's own handling).
void WindowGrip::watch_button(GtkWidget* widget) {
  gtk_widget_add_events(widget, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK);
  g_signal_connect(widget, "button-press-event", G_CALLBACK(on_press), this);
  g_signal_connect(widget, "button-release-event", G_CALLBACK(on_release), this);
}

bool WindowGrip::left_button_held() const {
  GdkWindow* own = gtk_widget_get_window(GTK_WIDGET(window_));
  GdkDevice* pointer = pointer_of(GTK_WIDGET(window_));
  if (own == nullptr || pointer == nullptr) return false;
  // Asked of the display server, not of the events seen so far: the release
  // may be on its way while the page's call for the move is answered.
  GdkModifierType state{};
  gdk_window_get_device_position(own, pointer, nullptr, nullptr, &state);
  return (state & GDK_BUTTON1_MASK) != 0;
}

void WindowGrip::begin_move() {
  if (!left_button_held()) return;
  int x = 0, y = 0;
  gdk_device_get_position(pointer_of(GTK_WIDGET(window_)), nullptr, &x, &y);
  gtk_window_begin_move_drag(window_, 1, x, y, GDK_CURRENT_TIME);
  awaiting_release_ = true;
}

gboolean WindowGrip::on_press(GtkWidget*, GdkEventButton*, gpointer self) {
  static_cast<WindowGrip*>(self)->awaiting_release_ = false;  // a new press: the manager saw the last release
  return FALSE;
}

gboolean WindowGrip::on_release(GtkWidget*, GdkEventButton* event, gpointer self) {
  auto* grip = static_cast<WindowGrip*>(self);
  if (event->button == 1 && grip->awaiting_release_) {
    grip->awaiting_release_ = false;
    cancel_manager_drag(grip->window_);
  }
  return FALSE;
}

gboolean WindowGrip::on_border_crossing(GtkWidget* border, GdkEventCrossing* event, gpointer self) {
  const bool entered = event->type == GDK_ENTER_NOTIFY;
  static_cast<WindowGrip*>(self)->show_shape(entered ? edge_under(border, event->x, event->y) : std::nullopt);
  return FALSE;
}

gboolean WindowGrip::on_border_motion(GtkWidget* border, GdkEventMotion* event, gpointer self) {
  static_cast<WindowGrip*>(self)->show_shape(edge_under(border, event->x, event->y));
  return FALSE;
}

// The shape goes on the window itself, which the strips show, having none of
// their own, while the pointer is over one of them: the page's view shows its
// own shape, or the window's when the page gives none.
void WindowGrip::show_shape(std::optional<GdkWindowEdge> edge) {
  if (edge == shown_edge_) return;
  shown_edge_ = edge;
  GdkCursor* cursor =
      edge ? gdk_cursor_new_for_display(gtk_widget_get_display(GTK_WIDGET(window_)), cursor_of(*edge)) : nullptr;
  gdk_window_set_cursor(gtk_widget_get_window(GTK_WIDGET(window_)), cursor);
  if (cursor != nullptr) g_object_unref(cursor);
}

gboolean WindowGrip::on_border_press(GtkWidget* border, GdkEventButton* event, gpointer self) {
  auto* grip = static_cast<WindowGrip*>(self);
  if (event->button != 1 || event->type != GDK_BUTTON_PRESS) return TRUE;
  std::optional<GdkWindowEdge> edge = edge_under(border, event->x, event->y);
  if (!edge || !grip->left_button_held()) return TRUE;
  gtk_window_begin_resize_drag(grip->window_, *edge, 1, static_cast<int>(event->x_root),
                               static_cast<int>(event->y_root), event->time);
  grip->awaiting_release_ = true;
  return TRUE;
}

gboolean WindowGrip::on_state(GtkWidget*, GdkEventWindowState* event, gpointer self) {
  // A maximised or full-screen window has no edges to pull.
  const bool free = (event->new_window_state & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN)) == 0;
  for (GtkWidget* border : static_cast<WindowGrip*>(self)->borders_) gtk_widget_set_visible(border, free);
  return FALSE;
}

}  // namespace zv::desktop
