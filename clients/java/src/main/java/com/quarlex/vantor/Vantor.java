package com.quarlex.vantor;

import java.io.IOException;
import java.net.URI;
import java.net.URLEncoder;
import java.net.http.HttpClient;
import java.net.http.HttpRequest;
import java.net.http.HttpResponse;
import java.nio.charset.StandardCharsets;
import java.time.Duration;
import java.time.Instant;
import java.util.ArrayList;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import java.util.Set;

/**
 * A client of one vantor's control API: one method per route, JSON in and out as maps
 * and lists ({@link Json}). {@code url} is the API's base ("http://127.0.0.1:5080"),
 * {@code token} the bearer token when the program was started with one (null: none).
 * Every error answer throws {@link VantorException} with the API's status and text.
 */
public class Vantor {
  private final String url;
  private final String token;
  private final Duration timeout;
  private final HttpClient http;
  private final Faults faults = new Faults(this);
  private Long journalNext;

  public Vantor(String url) {
    this(url, null);
  }

  public Vantor(String url, String token) {
    this(url, token, Duration.ofSeconds(10));
  }

  public Vantor(String url, String token, Duration timeout) {
    this.url = url.replaceAll("/+$", "");
    this.token = token;
    this.timeout = timeout;
    this.http = HttpClient.newBuilder().connectTimeout(timeout).version(HttpClient.Version.HTTP_1_1).build();
  }

  public String url() {
    return url;
  }

  public String token() {
    return token;
  }

  /** The injected faults. */
  public Faults faults() {
    return faults;
  }

  /** Where the next journal wait starts, as the last one's answer gave it (null: the journal's end). */
  public Long journalNext() {
    return journalNext;
  }

  // ---------------------------------------------------------------- transport

  /** One request; the JSON answer when its status is 200 or 201, else VantorException. */
  public Map<String, Object> request(String method, String path, Object body) {
    return request(method, path, body, timeout, Set.of(200, 201));
  }

  Map<String, Object> request(String method, String path, Object body, Duration wait, Set<Integer> ok) {
    Answer a = send(method, path, body, wait);
    if (!ok.contains(a.status)) throw new VantorException(a.status, errorOf(a.body), a.body);
    return a.body;
  }

  record Answer(int status, Map<String, Object> body, String text) {}

  Answer send(String method, String path, Object body, Duration wait) {
    HttpRequest.Builder b = HttpRequest.newBuilder(URI.create(url + path)).timeout(wait);
    if (token != null) b.header("Authorization", "Bearer " + token);
    if (body == null) {
      b.method(method, HttpRequest.BodyPublishers.noBody());
    } else {
      b.header("Content-Type", "application/json");
      b.method(method, HttpRequest.BodyPublishers.ofString(Json.write(body)));
    }
    try {
      HttpResponse<String> r = http.send(b.build(), HttpResponse.BodyHandlers.ofString());
      return new Answer(r.statusCode(), bodyOf(r.body()), r.body());
    } catch (IOException e) {
      throw new java.io.UncheckedIOException(method + " " + url + path + ": " + e.getMessage(), e);
    } catch (InterruptedException e) {
      Thread.currentThread().interrupt();
      throw new IllegalStateException("interrupted: " + method + " " + path, e);
    }
  }

  private static Map<String, Object> bodyOf(String text) {
    if (text == null || text.isEmpty()) return Map.of();
    try {
      Object value = Json.parse(text);
      if (value instanceof Map<?, ?>) return Json.object(text);
      Map<String, Object> wrapped = new LinkedHashMap<>();
      wrapped.put("value", value);
      return wrapped;
    } catch (IllegalArgumentException e) {
      return Map.of("error", text);
    }
  }

  private static String errorOf(Map<String, Object> body) {
    Object e = body.get("error");
    return e == null ? Json.write(body) : String.valueOf(e);
  }

  @SuppressWarnings("unchecked")
  static List<Map<String, Object>> listOf(Object value) {
    return value instanceof List<?> l ? (List<Map<String, Object>>) l : List.of();
  }

  private static String query(Map<String, Object> params) {
    StringBuilder q = new StringBuilder();
    params.forEach((k, v) -> {
      if (v == null) return;
      q.append(q.length() == 0 ? '?' : '&').append(k).append('=')
          .append(URLEncoder.encode(String.valueOf(v), StandardCharsets.UTF_8));
    });
    return q.toString();
  }

  // ---------------------------------------------------------------- the forecourt

  public Map<String, Object> forecourt() {
    return request("GET", "/api/v1/forecourt", null);
  }

  public Map<String, Object> point(int fp) {
    return request("GET", "/api/v1/points/" + fp, null);
  }

  /** Lifts a nozzle as the window's gesture does; the point calls. */
  public Map<String, Object> lift(int fp, int nozzle) {
    return request("POST", "/api/v1/points/" + fp + "/lift", Map.of("nozzle", nozzle));
  }

  /** Sets the flow rate (0..10) of an authorised point; fuel flows by the timer. */
  public Map<String, Object> flow(int fp, int rate) {
    return request("POST", "/api/v1/points/" + fp + "/flow", Map.of("rate", rate));
  }

  /** Hangs the nozzle up: a fuelling is booked as a sale. */
  public Map<String, Object> hangup(int fp) {
    return request("POST", "/api/v1/points/" + fp + "/hangup", Map.of());
  }

  /** Dispenses at once up to a volume (a text with the configured decimal places). */
  public Map<String, Object> dispenseVolume(int fp, String volume) {
    return request("POST", "/api/v1/points/" + fp + "/dispense", Map.of("volume", volume));
  }

  /** Dispenses at once up to an amount (a text with the configured decimal places). */
  public Map<String, Object> dispenseAmount(int fp, String amount) {
    return request("POST", "/api/v1/points/" + fp + "/dispense", Map.of("amount", amount));
  }

  /** Waits until the point is in one of the states; VantorException (408) otherwise. */
  public Map<String, Object> waitState(int fp, Duration timeout, String... states) {
    Map<String, Object> body = Map.of("states", List.of(states), "timeoutMs", timeout.toMillis());
    return request("POST", "/api/v1/points/" + fp + "/wait", body, timeout.plus(this.timeout), Set.of(200));
  }

  /** Stored sales, newest first, each with its state (buffered, locked, cleared); null: any. */
  public List<Map<String, Object>> transactions(Integer fp, Integer last) {
    Map<String, Object> params = new LinkedHashMap<>();
    params.put("fp", fp);
    params.put("last", last);
    return listOf(request("GET", "/api/v1/transactions" + query(params), null).get("transactions"));
  }

  public List<Map<String, Object>> clients() {
    return listOf(request("GET", "/api/v1/clients", null).get("clients"));
  }

  public Map<String, Object> config() {
    return request("GET", "/api/v1/config", null);
  }

  /** Replaces the configuration; the protocol server is recreated (POS clients reconnect). */
  public Map<String, Object> setConfig(Map<String, Object> config) {
    return request("PUT", "/api/v1/config", config, longer(), Set.of(200, 201));
  }

  public Map<String, Object> reset() {
    return request("POST", "/api/v1/reset", Map.of(), longer(), Set.of(200, 201));
  }

  /** Every point Idle, no sales, the POS connections kept: a clean start for a test. */
  public Map<String, Object> clearForecourt() {
    return request("POST", "/api/v1/forecourt/clear", Map.of());
  }

  public double speed() {
    return ((Number) request("GET", "/api/v1/speed", null).get("speed")).doubleValue();
  }

  public double setSpeed(double speed) {
    return ((Number) request("PUT", "/api/v1/speed", Map.of("speed", speed)).get("speed")).doubleValue();
  }

  private Duration longer() {
    return timeout.compareTo(Duration.ofSeconds(30)) > 0 ? timeout : Duration.ofSeconds(30);
  }

  // ---------------------------------------------------------------- health and figures

  /** The health route's answer, healthy (200) or not (503). */
  public Map<String, Object> health() {
    return request("GET", "/api/v1/health", null, timeout, Set.of(200, 503));
  }

  /** Waits until the health route answers ok; IllegalStateException with the last answer. */
  public Map<String, Object> waitHealthy(Duration within) {
    Instant deadline = Instant.now().plus(within);
    Object last = null;
    while (true) {
      try {
        Map<String, Object> h = health();
        if ("ok".equals(h.get("status"))) return h;
        last = h;
      } catch (RuntimeException e) {
        last = e;
      }
      if (Instant.now().isAfter(deadline))
        throw new IllegalStateException("vantor at " + url + " not healthy within " + within + ": " + last);
      sleep(50);
    }
  }

  /** The Prometheus text of GET /metrics. */
  public String metrics() {
    Answer a = send("GET", "/metrics", null, timeout);
    if (a.status != 200) throw new VantorException(a.status, errorOf(a.body), a.body);
    return a.text;
  }

  // ---------------------------------------------------------------- the journal and the checks

  /** Forgets every journal entry; the seq the next one gets (a start for waits and verifications). */
  public long clearJournal() {
    long next = ((Number) request("DELETE", "/api/v1/journal", null).get("next")).longValue();
    journalNext = next;
    return next;
  }

  /**
   * Waits for a journal entry that matches and returns it; FrameTimeout (with the nearest
   * entries) when none comes in time. With {@code since} null the wait starts where the
   * last one ended.
   */
  public Map<String, Object> waitFrame(Map<String, Object> match, Duration within, Long since) {
    Map<String, Object> body = new LinkedHashMap<>();
    body.put("match", match);
    body.put("timeoutMs", within.toMillis());
    Long start = since != null ? since : journalNext;
    if (start != null) body.put("since", start);
    Answer a = send("POST", "/api/v1/journal/wait", body, within.plus(timeout));
    if (a.body.get("next") instanceof Number n) journalNext = n.longValue();
    if (a.status == 408) throw new FrameTimeout(a.status, errorOf(a.body), a.body);
    if (a.status != 200) throw new VantorException(a.status, errorOf(a.body), a.body);
    @SuppressWarnings("unchecked")
    Map<String, Object> entry = (Map<String, Object>) a.body.get("entry");
    return entry;
  }

  public Map<String, Object> waitFrame(Map<String, Object> match, Duration within) {
    return waitFrame(match, within, null);
  }

  /**
   * Whether the journal from {@code since} holds entries that match, as many as {@code
   * count} says (a number, or a map with min and max; null: at least one); throws
   * VerificationFailed when not.
   */
  public Map<String, Object> verify(Map<String, Object> match, Object count, Long since) {
    Map<String, Object> body = new LinkedHashMap<>();
    body.put("match", match);
    if (count != null) body.put("count", count);
    if (since != null) body.put("since", since);
    return verified(request("POST", "/api/v1/journal/verify", body));
  }

  /** Whether the journal from {@code since} holds entries matching these, in this order. */
  public Map<String, Object> verifySequence(List<Map<String, Object>> sequence, Long since) {
    Map<String, Object> body = new LinkedHashMap<>();
    body.put("sequence", sequence);
    if (since != null) body.put("since", since);
    return verified(request("POST", "/api/v1/journal/verify", body));
  }

  private static Map<String, Object> verified(Map<String, Object> result) {
    if (!Boolean.TRUE.equals(result.get("ok"))) throw new VerificationFailed(result);
    return result;
  }

  /** What the checks found wrong in the POS's traffic. */
  public List<Map<String, Object>> findings() {
    return listOf(request("GET", "/api/v1/checks", null).get("findings"));
  }

  public void clearFindings() {
    request("DELETE", "/api/v1/checks", null);
  }

  // ---------------------------------------------------------------- scenarios

  /** Starts a scenario (its JSON object); the run's id. */
  public long startScenario(Map<String, Object> scenario) {
    return ((Number) request("POST", "/api/v1/scenarios", scenario, timeout, Set.of(202)).get("id")).longValue();
  }

  /** A run: its state (running, passed, failed, stopped), steps, prompt and result. */
  public Map<String, Object> scenario(long id) {
    return request("GET", "/api/v1/scenarios/" + id, null);
  }

  public Map<String, Object> stopScenario(long id) {
    return request("DELETE", "/api/v1/scenarios/" + id, null);
  }

  /** Confirms the prompt the run waits on. */
  public Map<String, Object> confirm(long id) {
    return request("POST", "/api/v1/scenarios/" + id + "/confirm", Map.of());
  }

  /** Waits until the run has ended and gives it. */
  public Map<String, Object> waitScenario(long id, Duration within) {
    Instant deadline = Instant.now().plus(within);
    while (true) {
      Map<String, Object> run = scenario(id);
      if (!"running".equals(run.get("state"))) return run;
      if (Instant.now().isAfter(deadline))
        throw new IllegalStateException("scenario " + id + " still running after " + within + ": " + run);
      sleep(50);
    }
  }

  // ---------------------------------------------------------------- events

  /** The live event stream, of these types (none: all). Close it when done. */
  public EventStream events(String... types) {
    return new EventStream(url, token, new ArrayList<>(List.of(types)));
  }

  static void sleep(long ms) {
    try {
      Thread.sleep(ms);
    } catch (InterruptedException e) {
      Thread.currentThread().interrupt();
      throw new IllegalStateException("interrupted", e);
    }
  }
}
