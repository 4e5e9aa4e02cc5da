import { cleanup } from "@testing-library/react";
import { afterEach } from "vitest";

// Unit tests run without globals, so Testing Library cannot register this itself.
afterEach(cleanup);
