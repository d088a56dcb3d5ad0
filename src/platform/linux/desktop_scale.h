#pragma once
// The desktop's scale factor as the GTK host reads it, for the backend's
// parts that run without GTK on threads of their own (the monitor list).
namespace tarvo::platform::linux_backend {

// The last scale the host read (gtk_scale.cpp); before that, GDK_SCALE.
// Any thread.
double desktop_scale_now();

}  // namespace tarvo::platform::linux_backend
