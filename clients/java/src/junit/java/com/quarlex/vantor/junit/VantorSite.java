package com.quarlex.vantor.junit;

import java.lang.annotation.ElementType;
import java.lang.annotation.Inherited;
import java.lang.annotation.Retention;
import java.lang.annotation.RetentionPolicy;
import java.lang.annotation.Target;
import org.junit.jupiter.api.extension.ExtendWith;

/**
 * The site a test gets from {@link VantorExtension} (a {@code Site} parameter), on the test
 * method or its class: the method's wins. Every setting is optional.
 */
@Target({ElementType.TYPE, ElementType.METHOD})
@Retention(RetentionPolicy.RUNTIME)
@Inherited
@ExtendWith(VantorExtension.class)
public @interface VantorSite {
  /** Flow speed 1..100; 0: the program's default. */
  double speed() default 0;

  /** Faults on from the start: a JSON array of fault objects. */
  String faults() default "";

  /** A body of PUT /api/v1/config (a JSON object), applied once the site is healthy. */
  String config() default "";

  /** The API's token; empty: none (the image always has one). */
  String token() default "";

  /** Further variables of the program, "NAME=value". */
  String[] env() default {};

  /** Run a container of this image instead of the program (the engine: $VANTOR_ENGINE, else podman). */
  String image() default "";
}
