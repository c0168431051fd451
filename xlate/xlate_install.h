// Fills the hook tables that lower rooms declare for what they ask of this one.
#pragma once

void xlate_install_hooks(void);
// The dispatch hook is in the machine's table only while the translation captures or applies something: every
// dispatch would pay for it otherwise. Each change of those switches syncs it (once the hooks are installed).
void xlate_sync_dispatch_hook(void);
