#include "shell/indicator.hpp"

#include <libayatana-appindicator/app-indicator.h>

namespace shell {

struct Indicator::Parts {
    AppIndicator* indicator = nullptr;
};

std::expected<std::unique_ptr<Indicator>, std::string> Indicator::make(const TrayIcon& tray, const std::filesystem::path& icon) {
    std::unique_ptr<Indicator> out(new Indicator());
    out->p_ = std::make_unique<Parts>();
    out->on_menu_ = tray.on_menu;
    // The picture by its full path and no theme path: with a theme path, the library's stand-in
    // for a desktop without a panel reads past the end of GTK's search path list.
    AppIndicator* ind = app_indicator_new(tray.id.c_str(), icon.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    if (!ind) return std::unexpected("the panel icon couldn't be made");
    out->p_->indicator = ind;
    app_indicator_set_title(ind, tray.tooltip.c_str());
    g_signal_connect(ind, APP_INDICATOR_SIGNAL_CONNECTION_CHANGED,
                     G_CALLBACK(+[](AppIndicator*, gboolean connected, gpointer self) {
                         static_cast<Indicator*>(self)->connected_ = connected;
                     }),
                     out.get());
    out->set_menu(tray.menu);
    app_indicator_set_status(ind, APP_INDICATOR_STATUS_ACTIVE);
    return out;
}

Indicator::~Indicator() {
    if (p_ && p_->indicator) {
        g_signal_handlers_disconnect_by_data(p_->indicator, this);
        g_object_unref(p_->indicator);
    }
}

void Indicator::set_menu(const TrayMenu& menu) {
    GtkWidget* shell_menu = gtk_menu_new();
    GtkWidget* first = nullptr;
    for (const auto& entry : menu) {
        if (entry.id.empty()) {
            gtk_menu_shell_append(GTK_MENU_SHELL(shell_menu), gtk_separator_menu_item_new());
            continue;
        }
        GtkWidget* item = gtk_menu_item_new_with_label(entry.text.c_str());
        gtk_widget_set_sensitive(item, entry.enabled);
        g_object_set_data_full(G_OBJECT(item), "quarven-entry", g_strdup(entry.id.c_str()), g_free);
        g_signal_connect(item, "activate", G_CALLBACK(+[](GtkMenuItem* chosen, gpointer self) {
                             const auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(chosen), "quarven-entry"));
                             auto* me = static_cast<Indicator*>(self);
                             if (id && me->on_menu_) me->on_menu_(id);
                         }),
                         this);
        gtk_menu_shell_append(GTK_MENU_SHELL(shell_menu), item);
        if (!first) first = item;
    }
    gtk_widget_show_all(shell_menu);
    // The host opens the menu on a left click and reports no clicks: the first entry ("Open
    // Quarven Launcher") is what a middle click does.
    app_indicator_set_menu(p_->indicator, GTK_MENU(shell_menu));
    app_indicator_set_secondary_activate_target(p_->indicator, first);
}

void Indicator::set_visible(bool visible) {
    app_indicator_set_status(p_->indicator, visible ? APP_INDICATOR_STATUS_ACTIVE : APP_INDICATOR_STATUS_PASSIVE);
}

}  // namespace shell
