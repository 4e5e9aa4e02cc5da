import { useEffect } from "react";
import { isNativeRuntime } from "../shell";
import { useUpdateStore } from "./store";
import { UpdateAskDialog } from "./UpdateAskDialog";
import { UpdateProgressScreen } from "./UpdateProgressScreen";

export const firstCheckMs = 20_000;
export const checkEveryMs = 14_400_000;

/** Checks quietly 20 s after it mounts and then every 4 hours; only inside the native host. */
export function UpdateChecker({ required }: { required: boolean }) {
  useEffect(() => {
    if (!isNativeRuntime()) return;
    const check = () => void useUpdateStore.getState().check();
    const first = setTimeout(check, firstCheckMs);
    const every = setInterval(check, checkEveryMs);
    return () => {
      clearTimeout(first);
      clearInterval(every);
    };
  }, []);
  if (!isNativeRuntime()) return null;
  return (
    <>
      <UpdateAskDialog required={required} />
      <UpdateProgressScreen />
    </>
  );
}
