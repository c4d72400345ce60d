/* A stand-in for the ALSA sequencer calls a desktop sequencer makes, for
 * machines without /dev/snd (containers, CI).  Preloaded with LD_PRELOAD, it
 * answers the handle-taking snd_seq_* calls itself: the sequencer opens,
 * reports a fixed client id, creates ports and queues, accepts output and
 * never delivers input.  The plain info-struct accessors (sizeof, get/set on
 * client, port and queue records) still come from the real library, since
 * they only touch memory the caller allocated.  Nothing here talks to a
 * device; it exists so that audio hosts can be run headless in tests. */
#include <errno.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

typedef struct standin_seq {
  int idle_pipe[2]; /* never written: poll on it never wakes */
  int next_port;
  int next_queue;
} standin_seq;

#define STANDIN_CLIENT 128
#define EXPORT __attribute__((visibility("default")))

EXPORT int snd_seq_open(void **handle, const char *name, int streams, int mode) {
  (void)name; (void)streams; (void)mode;
  standin_seq *seq = calloc(1, sizeof *seq);
  if (!seq) return -ENOMEM;
  if (pipe(seq->idle_pipe) != 0) { free(seq); return -errno; }
  *handle = seq;
  return 0;
}

EXPORT int snd_seq_close(void *handle) {
  standin_seq *seq = handle;
  if (!seq) return -EINVAL;
  close(seq->idle_pipe[0]);
  close(seq->idle_pipe[1]);
  free(seq);
  return 0;
}

EXPORT int snd_seq_client_id(void *handle) { (void)handle; return STANDIN_CLIENT; }
EXPORT int snd_seq_set_client_name(void *handle, const char *name) { (void)handle; (void)name; return 0; }

EXPORT int snd_seq_create_simple_port(void *handle, const char *name, unsigned caps, unsigned type) {
  (void)name; (void)caps; (void)type;
  return ((standin_seq *)handle)->next_port++;
}
EXPORT int snd_seq_delete_simple_port(void *handle, int port) { (void)handle; (void)port; return 0; }
EXPORT int snd_seq_alloc_queue(void *handle) { return ((standin_seq *)handle)->next_queue++; }
EXPORT int snd_seq_free_queue(void *handle, int q) { (void)handle; (void)q; return 0; }
EXPORT int snd_seq_control_queue(void *handle, int q, int type, int value, void *ev) {
  (void)handle; (void)q; (void)type; (void)value; (void)ev; return 0;
}

EXPORT int snd_seq_drain_output(void *handle) { (void)handle; return 0; }
EXPORT int snd_seq_drop_input(void *handle) { (void)handle; return 0; }
EXPORT int snd_seq_drop_output(void *handle) { (void)handle; return 0; }
EXPORT int snd_seq_event_output(void *handle, void *ev) { (void)handle; (void)ev; return 0; }
EXPORT int snd_seq_event_output_direct(void *handle, void *ev) { (void)handle; (void)ev; return 0; }
EXPORT int snd_seq_remove_events(void *handle, void *rmp) { (void)handle; (void)rmp; return 0; }
EXPORT int snd_seq_free_event(void *ev) { (void)ev; return 0; }

/* No event ever arrives. */
EXPORT int snd_seq_event_input(void *handle, void **ev) { (void)handle; if (ev) *ev = NULL; return -EAGAIN; }
EXPORT int snd_seq_event_input_pending(void *handle, int fetch) { (void)handle; (void)fetch; return 0; }

EXPORT int snd_seq_poll_descriptors_count(void *handle, short events) { (void)handle; (void)events; return 1; }
EXPORT int snd_seq_poll_descriptors(void *handle, struct pollfd *pfds, unsigned space, short events) {
  if (space < 1) return 0;
  pfds[0].fd = ((standin_seq *)handle)->idle_pipe[0];
  pfds[0].events = events;
  pfds[0].revents = 0;
  return 1;
}

/* The graph is empty: no other clients, ports or subscribers to list. */
EXPORT int snd_seq_get_any_client_info(void *handle, int client, void *info) { (void)handle; (void)client; (void)info; return -ENOENT; }
EXPORT int snd_seq_get_any_port_info(void *handle, int client, int port, void *info) { (void)handle; (void)client; (void)port; (void)info; return -ENOENT; }
EXPORT int snd_seq_get_port_info(void *handle, int port, void *info) { (void)handle; (void)port; (void)info; return -ENOENT; }
EXPORT int snd_seq_set_port_info(void *handle, int port, void *info) { (void)handle; (void)port; (void)info; return 0; }
EXPORT int snd_seq_query_next_client(void *handle, void *info) { (void)handle; (void)info; return -ENOENT; }
EXPORT int snd_seq_query_next_port(void *handle, void *info) { (void)handle; (void)info; return -ENOENT; }
EXPORT int snd_seq_query_port_subscribers(void *handle, void *subs) { (void)handle; (void)subs; return -ENOENT; }
EXPORT int snd_seq_subscribe_port(void *handle, void *sub) { (void)handle; (void)sub; return 0; }
EXPORT int snd_seq_unsubscribe_port(void *handle, void *sub) { (void)handle; (void)sub; return 0; }

/* Queue status and tempo records stay as the caller allocated them. */
EXPORT int snd_seq_get_queue_status(void *handle, int q, void *status) { (void)handle; (void)q; (void)status; return 0; }
EXPORT int snd_seq_get_queue_tempo(void *handle, int q, void *tempo) { (void)handle; (void)q; (void)tempo; return 0; }
EXPORT int snd_seq_set_queue_tempo(void *handle, int q, void *tempo) { (void)handle; (void)q; (void)tempo; return 0; }
EXPORT int snd_seq_set_queue_timer(void *handle, int q, void *timer) { (void)handle; (void)q; (void)timer; return 0; }
EXPORT int snd_seq_set_client_pool_output(void *handle, size_t size) { (void)handle; (void)size; return 0; }
EXPORT int snd_seq_nonblock(void *handle, int nonblock) { (void)handle; (void)nonblock; return 0; }
