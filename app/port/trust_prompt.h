// The certificate question (slot 7): asked on a worker thread by the
// network layer, answered by a modal dialog on the GUI thread.
#pragma once

// Called on worker threads by the network layer.
int bridge_trust_prompt(const char *host, int port, const char *fingerprint, const char *reason);

// The modal question a trust prompt asks on the GUI thread: 0 do not
// connect, 1 connect once, 2 trust always. Replaceable so the certificate
// dialog answers by default; tests answer without a user.
typedef int (*TrustDialogFn)(const char *host, int port, const char *fingerprint,
                             const char *reason);
void set_trust_dialog(TrustDialogFn dialog);
