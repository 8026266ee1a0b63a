package com.quarlex.vantor;

import java.util.List;
import java.util.Map;

/**
 * No entry of the journal matched within the time asked for (408): {@link #next} is where
 * a later wait may start, {@link #nearest} the entries that came closest.
 */
public class FrameTimeout extends VantorException {
  private static final long serialVersionUID = 1L;
  public FrameTimeout(int status, String error, Map<String, Object> body) {
    super(status, error, body);
  }

  public Long next() {
    return body().get("next") instanceof Number n ? n.longValue() : null;
  }

  @SuppressWarnings("unchecked")
  public List<Map<String, Object>> nearest() {
    return body().get("nearest") instanceof List<?> l ? (List<Map<String, Object>>) l : List.of();
  }
}
