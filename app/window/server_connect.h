// What the shell does with saved servers: the connect dialog from the menu
// and at start-up, Reconnect, and connecting with a server (its encoding,
// its definitions file, then "#connect main").
#pragma once

#include "app/store/profiles.h"

// The connect dialog with the saved servers; connects when the player says so.
void open_connect_dialog();
// The last profile's server when it still exists, else the dialog.
void reconnect();
void connect_saved_server(const SavedServer &server);
