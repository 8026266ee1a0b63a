package com.quarlex.vantor;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.quarlex.vantor.junit.VantorExtension;
import com.quarlex.vantor.junit.VantorSite;
import java.time.Duration;
import java.util.List;
import java.util.Map;
import java.util.concurrent.TimeoutException;
import java.util.function.Consumer;
import java.util.stream.Stream;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.extension.ExtendWith;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/** The client's errors, token, faults, events, journal, scenarios and the extension's settings against the real program. */
@ExtendWith(VantorExtension.class)
class ClientTest {
  static Stream<Arguments> errorAnswers() {
    return Stream.of(
        Arguments.of("an unconfigured point", (Consumer<Vantor>) v -> v.point(9), 404, "fuelling point 9 is not configured"),
        Arguments.of("a hang-up without a lifted nozzle", (Consumer<Vantor>) v -> v.hangup(1), 409, "no nozzle of the point is lifted"),
        Arguments.of("a nozzle out of range", (Consumer<Vantor>) v -> v.lift(1, 9), 400, "nozzle"),
        Arguments.of("no such fault", (Consumer<Vantor>) v -> v.faults().remove(77), 404, "no active fault has id 77"));
  }

  @ParameterizedTest(name = "{0}")
  @MethodSource("errorAnswers")
  void anErrorAnswerThrowsWithTheApiText(String what, Consumer<Vantor> call, int status, String text, Site site) {
    VantorException e = assertThrows(VantorException.class, () -> call.accept(site.client()));
    assertEquals(status, e.status());
    assertTrue(e.error().contains(text), e.error());
  }

  @Test
  @VantorSite(token = "s3cret")
  void aTokenIsSentAndHealthNeedsNone(Site site) {
    assertFalse(Vantor.listOf(site.client().forecourt().get("points")).isEmpty());
    Vantor anonymous = new Vantor(site.apiUrl());
    assertEquals(401, assertThrows(VantorException.class, anonymous::forecourt).status());
    Map<String, Object> health = anonymous.health();
    assertEquals("ok", health.get("status"));
    assertEquals(Map.of("1", "listening", "2", "listening", "5", "listening"), health.get("channels"));
  }

  @Test
  @VantorSite(speed = 7, faults = "[{\"kind\": \"offline\", \"fp\": 4}]", env = "VANTOR_JOURNAL_SIZE=5000")
  void theAnnotationConfiguresTheSite(Site site) {
    Vantor v = site.client();
    assertEquals(7.0, v.speed());
    List<Map<String, Object>> faults = v.faults().list();
    assertEquals(1, faults.size());
    assertEquals("offline", faults.get(0).get("kind"));
    assertEquals(4L, faults.get(0).get("fp"));
  }

  @Test
  void aFaultIsRemovedWhenItsBlockEnds(Site site) {
    Faults faults = site.client().faults();
    try (Faults.Injected f = faults.injected(Map.of("kind", "stuck", "fp", 2))) {
      assertEquals(List.of(f.id()), faults.list().stream().map(x -> ((Number) x.get("id")).longValue()).toList());
    }
    assertEquals(List.of(), faults.list());
  }

  @Test
  void eventsArriveInOrder(Site site) throws TimeoutException {
    Vantor v = site.client();
    try (EventStream events = v.events("point", "fault")) {
      v.lift(1, 1);
      Map<String, Object> added = v.faults().add(Map.of("kind", "offline", "fp", 3));
      Map<String, Object> point = SaleTest.asMap(events.next(e -> "point".equals(e.get("type")), Duration.ofSeconds(10)).get("point"));
      assertEquals(1L, point.get("fp"));
      assertEquals("Calling", point.get("state"));
      Map<String, Object> fault = events.next(e -> "fault".equals(e.get("type")), Duration.ofSeconds(10));
      assertEquals("added", fault.get("event"));
      assertEquals(added.get("id"), SaleTest.asMap(fault.get("fault")).get("id"));
    }
  }

  @Test
  void aWaitThatTimesOutNamesTheNearestAndVerifyFailsAsAnAssertion(Site site) throws Exception {
    Vantor v = site.client();
    try (TestPos pos = new TestPos(site.posEndpoint(2))) {
      pos.logOn();
      FrameTimeout timedOut = assertThrows(FrameTimeout.class,
          () -> v.waitFrame(Map.of("name", "AuthorizeRequest"), Duration.ofMillis(300), 0L));
      assertEquals(408, timedOut.status());
      assertFalse(timedOut.nearest().isEmpty());
      assertTrue(v.journalNext() != null && v.journalNext() > 0);
      assertEquals(1L, v.verify(Map.of("name", "Logon", "dir", "rx"), 1, 0L).get("count"));
      VerificationFailed failed = assertThrows(VerificationFailed.class, () -> v.verify(Map.of("name", "Logon"), Map.of("min", 2), 0L));
      assertEquals(1L, failed.result().get("count"));
    }
  }

  @Test
  void aScenarioRunsToItsVerdict(Site site) {
    Vantor v = site.client();
    Map<String, Object> scenario = Json.object("""
        {"version": 1, "name": "lift and hang up",
         "steps": [{"lift": {"fp": 2, "nozzle": 1}},
                   {"expect": {"point": {"fp": 2, "state": "Calling"}, "withinMs": 5000}},
                   {"hangup": {"fp": 2}},
                   {"expect": {"point": {"fp": 2, "state": "Idle"}, "withinMs": 5000}}]}""");
    long id = v.startScenario(scenario);
    Map<String, Object> run = v.waitScenario(id, Duration.ofSeconds(30));
    assertEquals("passed", run.get("state"), Json.write(run));
    VantorException bad = assertThrows(VantorException.class, () -> v.startScenario(Map.of("version", 1, "steps", List.of(Map.of("lift", Map.of("fq", 1))))));
    assertEquals(400, bad.status());
  }

  @Test
  void jsonReadsAndWritesWhatTheApiSpeaks() {
    Map<String, Object> o = Json.object("{\"a\": [1, 2.5, \"x\\u00e9\\n\", true, null], \"b\": {}}");
    assertEquals(List.of(1L, 2.5, "x\u00e9\n", true), ((List<?>) o.get("a")).subList(0, 4));
    assertEquals("{\"a\":[1,2.5,\"x\u00e9\\n\",true,null],\"b\":{}}", Json.write(o));
    assertThrows(IllegalArgumentException.class, () -> Json.parse("{\"a\": }"));
    assertThrows(IllegalArgumentException.class, () -> Json.parse("[1] 2"));
  }
}
