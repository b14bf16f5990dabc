"""HTTP requests of the sidecar scripts, read with a byte limit and a deadline for the whole reply.

A socket time limit bounds one wait only: a server that sends a byte now and then, or one that
never stops sending, would hold a script for ever or fill its memory. fetch() bounds both: the
whole exchange (connecting, the answer's head, its body) must end within the deadline, and the
body may not grow past the limit. Redirects are never followed (keys go to the address given).
"""

import http.client
import io
import socket
import threading
import urllib.error
import urllib.request

ERROR_BODY_BYTES = 1024


class ReplyTooLarge(Exception):
    """The reply's body grew past the limit; reading stopped there."""


class ReplyTooSlow(Exception):
    """The reply was not read whole within the deadline; the connection was cut."""


class _NoRedirect(urllib.request.HTTPRedirectHandler):
    def redirect_request(self, req, fp, code, msg, headers, newurl):
        return None


class _Watch:
    """The sockets of one request; at the deadline every one of them is shut, which ends any read
    waiting on it at once."""

    def __init__(self):
        self.lock = threading.Lock()
        self.fds = []
        self.expired = False
        self.finished = False

    def add(self, fd):
        with self.lock:
            self.fds.append(fd)
            if self.expired:
                _shut(fd)

    def expire(self):
        with self.lock:
            if self.finished:
                return
            self.expired = True
            for fd in self.fds:
                _shut(fd)

    def finish(self):
        with self.lock:
            self.finished = True


def _shut(fd):
    # by descriptor: the TLS layer takes the plain socket's descriptor over while it shakes hands
    try:
        s = socket.socket(fileno=fd)
    except OSError:
        return
    try:
        s.shutdown(socket.SHUT_RDWR)
    except OSError:
        pass
    finally:
        s.detach()


def _watched(cls, watch):
    class Watched(cls):
        def __init__(self, *args, **kwargs):
            super().__init__(*args, **kwargs)
            create = self._create_connection

            def create_watched(*a, **kw):
                sock = create(*a, **kw)
                watch.add(sock.fileno())
                return sock

            self._create_connection = create_watched

    return Watched


class _HTTP(urllib.request.HTTPHandler):
    def __init__(self, watch):
        super().__init__()
        self._watch = watch

    def http_open(self, req):
        return self.do_open(_watched(http.client.HTTPConnection, self._watch), req)


class _HTTPS(urllib.request.HTTPSHandler):
    def __init__(self, watch):
        super().__init__()
        self._watch = watch

    def https_open(self, req):
        return self.do_open(_watched(http.client.HTTPSConnection, self._watch), req,
                            context=self._context)


def fetch(req, limit, seconds):
    """(body, content type) of the reply to req, read whole within `seconds` of the start and at
    most `limit` bytes. Raises ReplyTooLarge, ReplyTooSlow, urllib.error.HTTPError (its body cut
    to ERROR_BODY_BYTES and already read), or OSError (urllib.error.URLError among them) for a
    connection that failed or a reply cut short."""
    watch = _Watch()
    timer = threading.Timer(seconds, watch.expire)
    timer.daemon = True
    timer.start()
    opener = urllib.request.build_opener(_NoRedirect, _HTTP(watch), _HTTPS(watch))
    resp = None
    try:
        try:
            resp = opener.open(req, timeout=seconds)
            chunks, got = [], 0
            while True:
                chunk = resp.read(min(64 * 1024, limit + 1 - got))
                if not chunk:
                    break
                chunks.append(chunk)
                got += len(chunk)
                if got > limit:
                    raise ReplyTooLarge()
            if watch.expired:  # the end came from the cut
                raise ReplyTooSlow()
            return b"".join(chunks), resp.headers.get("Content-Type", "")
        except urllib.error.HTTPError as e:
            head = b""
            try:
                head = e.read(ERROR_BODY_BYTES) if e.fp else b""
            except (OSError, http.client.HTTPException):
                pass
            finally:
                e.close()
            if watch.expired:
                raise ReplyTooSlow() from None
            raise urllib.error.HTTPError(e.url, e.code, e.msg, e.hdrs, io.BytesIO(head)) from None
        except (OSError, http.client.HTTPException) as e:
            if watch.expired:
                raise ReplyTooSlow() from None
            if isinstance(e, OSError):
                raise
            raise OSError("回复不完整: %s" % (type(e).__name__,)) from None
    finally:
        watch.finish()
        timer.cancel()
        if resp is not None:
            resp.close()
