// The frame's view of the staff session: who is signed in, and ending it.
import { useMemo } from "react";
import { dbClient } from "../data";
import { holdCart, resetSaleFlow, useCartStore, useSaleScreenStore, type Cart, type SaleSession } from "../selling";
import { errorText, isNativeRuntime, log } from "../shell";
import { hasPermission, useSessionStore } from "../staff";
import { i18n } from "../strings";

export interface SignedInMember {
  memberId: string;
  displayName: string;
  avatarUrl: string | null;
}

export type EndReason = "locked" | "switched";

export interface StaffSession {
  member: SignedInMember | null;
  end(reason: EndReason): void;
}

const end = (reason: EndReason) => useSessionStore.getState().end(reason);

export function useStaffSession(): StaffSession {
  const session = useSessionStore((s) => s.session);
  return useMemo(
    () => ({
      member: session && { memberId: session.memberId, displayName: session.displayName, avatarUrl: session.avatarUrl },
      end,
    }),
    [session],
  );
}

/** What the sale screen needs of the session; outside the native shell everything is allowed. */
export function useSaleSession(): SaleSession {
  const session = useSessionStore((s) => s.session);
  return useMemo(
    () => ({
      member: { id: session?.memberId ?? "", name: session?.displayName ?? "" },
      hasPermission: (key: string) => !isNativeRuntime() || hasPermission(useSessionStore.getState().session, key),
      setSaleInProgress: (inProgress: boolean) => useSessionStore.getState().setSaleInProgress(inProgress),
    }),
    [session],
  );
}

// The cart on screen belongs to the member who built it. A lock may end a session mid-sale; when
// someone else signs in next, that cart is held under its builder and the newcomer starts afresh.
let builder: { memberId: string; memberName: string } | null = null;
// A cart that could not be held waits in memory for its builder.
let parked: { memberId: string; cart: Cart } | null = null;

function handOver(next: { memberId: string; displayName: string }) {
  const previous = builder;
  builder = { memberId: next.memberId, memberName: next.displayName };
  if (parked?.memberId === next.memberId && useCartStore.getState().cart.lines.length === 0) {
    useCartStore.getState().load(parked.cart);
    parked = null;
  }
  if (!previous || previous.memberId === next.memberId) return;
  const { cart } = useCartStore.getState();
  useCartStore.getState().clear();
  useSaleScreenStore.getState().closePayment();
  useSaleScreenStore.getState().setLastSale(null);
  resetSaleFlow();
  if (cart.lines.length === 0) return;
  holdCart(dbClient, cart, { ...previous, label: i18n.t("sale.held.atLock") }).catch((error: unknown) => {
    log.error("could not hold the cart of the member before", { error: errorText(error) });
    parked = { memberId: previous.memberId, cart };
  });
}

useSessionStore.subscribe((state, before) => {
  if (state.session && state.session.memberId !== before.session?.memberId) handOver(state.session);
});
