// What was typed into the pairing form, kept across restarts. Never the code.

export interface PairingDraft {
  custom: boolean;
  address: string;
  slug: string;
}

export const pairingDraftKey = "quillmere.pos.pairing.draft";

const emptyDraft: PairingDraft = { custom: false, address: "", slug: "" };

export function readPairingDraft(): PairingDraft {
  try {
    const value = JSON.parse(globalThis.localStorage?.getItem(pairingDraftKey) ?? "") as Partial<PairingDraft> | null;
    return {
      custom: value?.custom === true,
      address: typeof value?.address === "string" ? value.address : "",
      slug: typeof value?.slug === "string" ? value.slug : "",
    };
  } catch {
    return emptyDraft;
  }
}

export function savePairingDraft(draft: PairingDraft): void {
  try {
    globalThis.localStorage?.setItem(
      pairingDraftKey,
      JSON.stringify({ custom: draft.custom, address: draft.address, slug: draft.slug }),
    );
  } catch {
    // A full or blocked storage only costs the draft.
  }
}
