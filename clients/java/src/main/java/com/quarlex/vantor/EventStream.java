package com.quarlex.vantor;

import java.net.URI;
import java.net.http.HttpClient;
import java.net.http.WebSocket;
import java.time.Duration;
import java.util.List;
import java.util.Map;
import java.util.concurrent.CompletionStage;
import java.util.concurrent.LinkedBlockingQueue;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.TimeoutException;

/**
 * The API's event stream (GET /api/v1/events, a WebSocket, by java.net.http): the events in
 * the order they happened, each a map with its {@code type}. Close it when done.
 */
public final class EventStream implements AutoCloseable {
  private static final Object CLOSED = new Object();
  private final LinkedBlockingQueue<Object> events = new LinkedBlockingQueue<>();
  private final WebSocket socket;
  private volatile boolean closed;

  EventStream(String apiUrl, String token, List<String> types) {
    String ws = apiUrl.replaceFirst("^http", "ws") + "/api/v1/events" + (types.isEmpty() ? "" : "?types=" + String.join(",", types));
    WebSocket.Builder b = HttpClient.newHttpClient().newWebSocketBuilder().connectTimeout(Duration.ofSeconds(10));
    if (token != null) b.header("Authorization", "Bearer " + token);
    socket = b.buildAsync(URI.create(ws), new Listener()).join();
  }

  private final class Listener implements WebSocket.Listener {
    private final StringBuilder text = new StringBuilder();

    @Override
    public CompletionStage<?> onText(WebSocket webSocket, CharSequence data, boolean last) {
      text.append(data);
      if (last) {
        events.add(Json.object(text.toString()));
        text.setLength(0);
      }
      webSocket.request(1);
      return null;
    }

    @Override
    public CompletionStage<?> onClose(WebSocket webSocket, int statusCode, String reason) {
      events.add(CLOSED);
      return null;
    }

    @Override
    public void onError(WebSocket webSocket, Throwable error) {
      events.add(CLOSED);
    }
  }

  /**
   * The next event; TimeoutException when none comes within the time, IllegalStateException
   * when the stream has closed.
   */
  @SuppressWarnings("unchecked")
  public Map<String, Object> next(Duration within) throws TimeoutException {
    try {
      Object e = events.poll(within.toMillis(), TimeUnit.MILLISECONDS);
      if (e == null) throw new TimeoutException("no event within " + within);
      if (e == CLOSED) {
        events.add(CLOSED);
        throw new IllegalStateException("the event stream has closed");
      }
      return (Map<String, Object>) e;
    } catch (InterruptedException ie) {
      Thread.currentThread().interrupt();
      throw new IllegalStateException("interrupted", ie);
    }
  }

  /** The first event (from now on) for which the test holds, skipping the others. */
  public Map<String, Object> next(java.util.function.Predicate<Map<String, Object>> test, Duration within)
      throws TimeoutException {
    long deadline = System.nanoTime() + within.toNanos();
    while (true) {
      long left = deadline - System.nanoTime();
      if (left <= 0) throw new TimeoutException("no such event within " + within);
      Map<String, Object> e = next(Duration.ofNanos(left));
      if (test.test(e)) return e;
    }
  }

  @Override
  public void close() {
    if (closed) return;
    closed = true;
    try {
      socket.sendClose(WebSocket.NORMAL_CLOSURE, "").get(5, TimeUnit.SECONDS);
    } catch (Exception e) {
      // Gone already: nothing to close.
    }
    socket.abort();
  }
}
