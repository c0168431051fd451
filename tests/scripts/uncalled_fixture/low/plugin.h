#pragma once
// The interface plug-ins outside the tree call.
int plugin_entry(void);
